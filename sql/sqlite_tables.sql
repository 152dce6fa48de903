-- The tables of one schema in the embedded SQLite backend: one database file per schema.
-- DATE values are stored as text 'YYYY-MM-DD HH:MM:SS' (BchDat with microseconds after a '.'),
-- NUMBER values as SQLite numbers. The backend relies only on the columns; keys and indexes make
-- it fast and keep the booking key unique.

CREATE TABLE IF NOT EXISTS Vkr131FcdUeb (
  FcdOld TEXT NOT NULL,
  FcdNew TEXT
);

-- Not unique: the translation of a code with two rows fails with ORA-01422, as in Oracle.
CREATE INDEX IF NOT EXISTS Vkr131FcdUeb_Old ON Vkr131FcdUeb (FcdOld);

CREATE TABLE IF NOT EXISTS Vkr321Bch (
  BchPnr TEXT NOT NULL,
  BchVon TEXT NOT NULL,
  BchUhr TEXT NOT NULL,
  BchFkt NUMERIC NOT NULL,
  BchFcd TEXT,
  BchTxt TEXT,
  BchSta NUMERIC,
  BchDat TEXT,
  BchErf TEXT,
  BchTrm TEXT,
  BchKst TEXT
);

-- The booking key, as the duplicate check compares it: an insert of a stored key fails with
-- ORA-00001. BchUhr holds the time on the first day of the month of the insert, so the key takes
-- its time of day alone ("HH:MM"); a rerun in a later month meets the same key. It also serves the
-- duplicate check, which reads only the entries of one personnel number and one day. (Files made
-- before keep their key on the whole of BchUhr; the duplicate check works on either.)
CREATE UNIQUE INDEX IF NOT EXISTS Vkr321Bch_Key
  ON Vkr321Bch (BchPnr, BchVon, substr(BchUhr, 12, 5), BchFkt);
