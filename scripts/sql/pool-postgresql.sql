-- The connection-number pool of a project database on PostgreSQL. Run it as
-- the project's login, in a schema on its search path (its own or public).
--
-- connectinfo: one row per connection number with its running number; the
-- clients insert the rows. connectnoseq hands out the numbers 1 to 9999 and
-- then starts again at 1: a number whose row exists goes on from the running
-- number stored there.
create table if not exists connectinfo (
  connectno integer not null primary key,
  lastnumber numeric(15, 0) not null default 0,
  lastupdated timestamp,
  active char(1) not null default 'T'
);

create sequence if not exists connectnoseq as integer minvalue 1 maxvalue 9999 cycle;
