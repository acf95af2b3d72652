-- The connection-number pool of a project database on MySQL, or on MariaDB
-- before 10.3 (no sequences). Run it in the project's database with the mysql
-- client, which reads the DELIMITER lines. With binary logging on, creating
-- the function needs log_bin_trust_function_creators or the SUPER privilege.
--
-- connectinfo: one row per connection number with its running number; the
-- clients insert the rows. zlsequence keeps the sequences that the function
-- nextval(name) advances: 'connectno' hands out the numbers 1 to 9999 and
-- then starts again at 1.
create table if not exists connectinfo (
  connectno int not null primary key,
  lastnumber decimal(15, 0) not null default 0,
  lastupdated datetime,
  active char(1) not null default 'T'
) engine = InnoDB;

create table if not exists zlsequence (
  name varchar(64) not null primary key,
  value int not null,
  firstvalue int not null,
  lastvalue int not null
) engine = InnoDB;

insert ignore into zlsequence (name, value, firstvalue, lastvalue) values ('connectno', 0, 1, 9999);

drop function if exists nextval;

DELIMITER //
-- One update of the row gives the next value to this call alone.
create function nextval(seqname varchar(64)) returns int
  not deterministic
  modifies sql data
begin
  if not exists (select 1 from zlsequence where name = seqname) then
    signal sqlstate '45000' set message_text = 'No such sequence in zlsequence';
  end if;
  update zlsequence
     set value = last_insert_id(if(value >= lastvalue or value < firstvalue, firstvalue, value + 1))
   where name = seqname;
  return last_insert_id();
end //
DELIMITER ;
