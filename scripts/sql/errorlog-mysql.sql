-- The error-log table of a project database on MySQL. Run it in the project's database
-- with the mysql client.
--
-- The service writes one row per failure that happens after it connected to
-- the project: the user (first 14 characters), the server's date and time,
-- the project's connection name and the action name (both whole), and the
-- message (first 249 characters). The insert names no columns, so the table
-- must have exactly these five, in this order.
create table if not exists zlerrorlog (
  username varchar(14),
  errdate datetime null,
  sname longtext,
  actname longtext,
  errmsg varchar(249)
) engine = InnoDB default character set utf8mb4;
