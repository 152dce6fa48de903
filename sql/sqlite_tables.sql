-- The tables of one schema in the embedded SQLite backend: one database file per schema.
-- DATE values are stored as text 'YYYY-MM-DD HH:MM:SS'.

CREATE TABLE IF NOT EXISTS Vkr131FcdUeb (
  FcdOld TEXT NOT NULL,
  FcdNew TEXT
);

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

-- The booking key. It also serves the duplicate check, which looks up one personnel number and
-- one day.
CREATE UNIQUE INDEX IF NOT EXISTS Vkr321Bch_Key ON Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt);
