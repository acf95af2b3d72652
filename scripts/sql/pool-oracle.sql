-- The connection-number pool of a project database on Oracle. Run it as the
-- project's user.
--
-- CONNECTINFO: one row per connection number with its running number; the
-- clients insert the rows. ConnectNoSeq hands out the numbers 1 to 9999 and
-- then starts again at 1: a number whose row exists goes on from the running
-- number stored there.
create table connectinfo (
  connectno number(10) not null primary key,
  lastnumber number(15) default 0 not null,
  lastupdated date,
  active char(1) default 'T' not null
);

create sequence ConnectNoSeq minvalue 1 maxvalue 9999 cycle nocache;
