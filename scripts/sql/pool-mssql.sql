-- The connection-number pool of a project database on SQL Server (2008 and
-- later). Run it in the project's database with sqlcmd, which reads the GO
-- lines.
--
-- connectinfo: one row per connection number with its running number; the
-- clients insert the rows. GetNextVal hands out the numbers 1 to 9999 through
-- its output parameter and then starts again at 1: a number whose row exists
-- goes on from the running number stored there. The counter row is advanced
-- by one update, so each value goes to one call.
if object_id('connectinfo', 'U') is null
  create table connectinfo (
    connectno int not null primary key,
    lastnumber numeric(15, 0) not null default 0,
    lastupdated datetime,
    active char(1) not null default 'T'
  );
GO

if object_id('connectnoseq', 'U') is null
begin
  create table connectnoseq (id int not null primary key, value int not null);
  insert into connectnoseq (id, value) values (1, 0);
end
GO

if object_id('GetNextVal', 'P') is not null
  drop procedure GetNextVal;
GO

create procedure GetNextVal @nextval int output
as
begin
  set nocount on;
  update connectnoseq
     set @nextval = value = case when value >= 9999 or value < 1 then 1 else value + 1 end
   where id = 1;
end
GO
