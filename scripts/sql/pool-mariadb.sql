-- The connection-number pool of a project database on MariaDB 10.3 and
-- later, which have sequences. Run it in the project's database. (MySQL and
-- older MariaDB servers: pool-mysql.sql.)
--
-- connectinfo: one row per connection number with its running number; the
-- clients insert the rows. The sequence connectno hands out the numbers 1 to
-- 9999 and then starts again at 1: a number whose row exists goes on from the
-- running number stored there.
create table if not exists connectinfo (
  connectno int not null primary key,
  lastnumber decimal(15, 0) not null default 0,
  lastupdated datetime,
  active char(1) not null default 'T'
) engine = InnoDB;

create sequence if not exists connectno minvalue 1 maxvalue 9999 cycle;
