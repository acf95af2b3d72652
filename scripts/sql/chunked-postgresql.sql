-- A table for chunked memo and blob values (PostgreSQL). A record's value is
-- kept in rows numbered 1 to n by blobno, each holding a part of at most
-- 30,000 bytes; the other columns of rows 2 to n repeat row 1's. Rename the
-- table and the key columns to suit; keep blobno. One value column per
-- record: a write renumbers the record's rows (memo here, data for blobs).
-- The key includes blobno, so two writers of one record cannot both add a
-- row of the same number.
create table zlmchunks (
  id integer not null,
  name varchar(100),
  amount numeric(12, 2),
  stamp timestamp(3),
  memo text,
  data bytea,
  blobno integer not null default 1,
  primary key (id, blobno)
);
