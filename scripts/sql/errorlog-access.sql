-- The error-log table of a project database on Access. Run it once in the database
-- (a query in SQL view).
--
-- The service writes one row per failure that happens after it connected to
-- the project: the user (first 14 characters), the server's date and time,
-- the project's connection name and the action name (both whole), and the
-- message (first 249 characters). The insert names no columns, so the table
-- must have exactly these five, in this order.
CREATE TABLE zlerrorlog (
  username TEXT(14),
  errdate DATETIME,
  sname LONGTEXT,
  actname LONGTEXT,
  errmsg TEXT(249)
);
