-- The tables of one schema in the PostgreSQL backend, created by "tarvek-admin init-db" in each
-- booking schema (search_path set to it). Names are unquoted, so lower case. DATE values are
-- timestamp(0), the insert's time stamp BchDat has microseconds. The backend relies only on the
-- columns: tables of a database administrator with other types (varchar, integer, a timestamp of
-- another precision), more columns, keys or indexes work as well.

CREATE TABLE IF NOT EXISTS Vkr131FcdUeb (
  FcdOld text NOT NULL,
  FcdNew text
);

-- Not unique: the translation of a code with two rows fails with ORA-01422, as in Oracle.
CREATE INDEX IF NOT EXISTS Vkr131FcdUeb_Old ON Vkr131FcdUeb (FcdOld);

CREATE TABLE IF NOT EXISTS Vkr321Bch (
  BchPnr text NOT NULL,
  BchVon timestamp(0) NOT NULL,
  BchUhr timestamp(0) NOT NULL,
  BchFkt numeric NOT NULL,
  BchFcd text,
  BchTxt text,
  BchSta numeric,
  BchDat timestamp(6),
  BchErf text,
  BchTrm text,
  BchKst text
);

-- The booking key, as the duplicate check compares it: an insert of a stored key fails with
-- ORA-00001. BchUhr holds the time on the first day of the month of the insert, so the key takes
-- its time of day alone (to the minute); a rerun in a later month meets the same key. It also
-- serves the duplicate check, which reads only the entries of one personnel number and one day.
CREATE UNIQUE INDEX IF NOT EXISTS Vkr321Bch_Key
  ON Vkr321Bch (BchPnr, BchVon, (date_trunc('minute', BchUhr)::time), BchFkt);
