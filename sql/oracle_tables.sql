-- The two tables of one booking schema on Oracle. A DBA runs this script once in each schema that
-- the booking file names, connected as that schema's owner or after
--   ALTER SESSION SET CURRENT_SCHEMA=<schema>;
-- The run relies only on the columns; the keys make the duplicate check fast and keep the booking
-- key unique.

-- FcdOld is CHAR(3): the lookup binds the code as read from the booking file, three characters
-- with trailing blanks, and a CHAR column holds 'A1' as 'A1 '.
CREATE TABLE Vkr131FcdUeb (
  FcdOld CHAR(3) NOT NULL,
  FcdNew VARCHAR2(3)
);

-- Not unique: a code with two rows fails its translation with ORA-01422.
CREATE INDEX Vkr131FcdUeb_Old ON Vkr131FcdUeb (FcdOld);

CREATE TABLE Vkr321Bch (
  BchPnr VARCHAR2(8) NOT NULL,
  BchVon DATE NOT NULL,
  BchUhr DATE NOT NULL,
  BchFkt NUMBER(5) NOT NULL,
  BchFcd VARCHAR2(3),
  BchTxt VARCHAR2(255),
  BchSta NUMBER(1),
  BchDat TIMESTAMP(6),
  BchErf VARCHAR2(10),
  BchTrm VARCHAR2(255),
  BchKst VARCHAR2(30)
);

-- The booking key: an insert of a stored key fails with ORA-00001, which the run reports as -1
-- and skips. Its index leads the duplicate check to the entries of one personnel number.
ALTER TABLE Vkr321Bch ADD CONSTRAINT Vkr321Bch_Key UNIQUE (BchPnr, BchVon, BchUhr, BchFkt);
