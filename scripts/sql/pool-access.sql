-- The connection-number pool of a project database on Access. Run it once in
-- the database (a query in SQL view, one statement at a time).
--
-- connectinfo: one row per connection number, 'T' in active while a client
-- holds it and 'F' once it gave it back; a number unused for more than a day
-- is taken again as well. The clients insert the rows, and the gate table
-- "connecttemp" exists only while a client allocates (the clients create and
-- drop it).
CREATE TABLE connectinfo (
  connectno INTEGER NOT NULL PRIMARY KEY,
  lastnumber DOUBLE NOT NULL,
  lastupdated DATETIME,
  active CHAR(1)
);
