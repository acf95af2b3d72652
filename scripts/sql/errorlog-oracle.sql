-- The error-log table of a project database on Oracle. Run it as the project's user.
--
-- The service writes one row per failure that happens after it connected to
-- the project: the user (first 14 characters), the server's date and time,
-- the project's connection name and the action name (both whole), and the
-- message (first 249 characters). The insert names no columns, so the table
-- must have exactly these five, in this order.
create table zlerrorlog (
  username varchar2(14 char),
  errdate date,
  sname clob,
  actname clob,
  errmsg varchar2(249 char)
);
