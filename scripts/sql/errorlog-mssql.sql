-- The error-log table of a project database on SQL Server. Run it in the project's
-- database with sqlcmd.
--
-- The service writes one row per failure that happens after it connected to
-- the project: the user (first 14 characters), the server's date and time,
-- the project's connection name and the action name (both whole), and the
-- message (first 249 characters). The insert names no columns, so the table
-- must have exactly these five, in this order.
if object_id('zlerrorlog', 'U') is null
  create table zlerrorlog (
    username nvarchar(14),
    errdate datetime,
    sname nvarchar(max),
    actname nvarchar(max),
    errmsg nvarchar(249)
  );
GO
