-- A table for chunked memo and blob values (MariaDB and MySQL). A record's
-- value is kept in rows numbered 1 to n by blobno, each holding a part of at
-- most 30,000 bytes; the other columns of rows 2 to n repeat row 1's. Rename
-- the table and the key columns to suit; keep blobno. One value column per
-- record: a write renumbers the record's rows (memo here, data for blobs).
-- InnoDB, so that a value's parts are written in one transaction and a reader
-- sees the old value or the new one; the key includes blobno, so two writers
-- of one record cannot both add a row of the same number.
create table zlmchunks (
  id integer not null,
  name varchar(100),
  amount decimal(12, 2),
  stamp datetime(3),
  memo longtext,
  data longblob,
  blobno integer not null default 1,
  primary key (id, blobno)
) engine = InnoDB default character set utf8mb4;
