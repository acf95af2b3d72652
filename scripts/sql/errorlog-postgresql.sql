-- The error-log table of a project database on PostgreSQL. Run it in the project's database
-- (and schema) with psql; grant the service's login insert on it.
--
-- The service writes one row per failure that happens after it connected to
-- the project: the user (first 14 characters), the server's date and time,
-- the project's connection name and the action name (both whole), and the
-- message (first 249 characters). The insert names no columns, so the table
-- must have exactly these five, in this order.
create table if not exists zlerrorlog (
  username varchar(14),
  errdate timestamp,
  sname text,
  actname text,
  errmsg varchar(249)
);
