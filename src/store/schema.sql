-- The local store: history entries (one per searched area and site kind) and the
-- records collected under them. The build makes data/vx.db from this file, and the
-- program runs it on a database that lacks the tables, so it must stay idempotent.
BEGIN;

-- AUTOINCREMENT: records point at their entry by ID, so an entry's number is never
-- handed out again after the entry is deleted.
CREATE TABLE IF NOT EXISTS tbl_his (
  ID integer PRIMARY KEY AUTOINCREMENT,
  areaname text,
  gettype integer
);

CREATE TABLE IF NOT EXISTS tbl_car (
  ID integer PRIMARY KEY,
  hid integer,
  CarName text,
  UName text,
  Tel text,
  price text,
  safedate text,
  checkdate text,
  StartDate text,
  licheng text,
  pailang text
);

CREATE TABLE IF NOT EXISTS tbl_house (
  ID integer PRIMARY KEY,
  hid integer,
  HName text,
  UName text,
  Tel text,
  hx text,
  mj text,
  xq text,
  lx text,
  cx text,
  lc text,
  dz text
);

-- The duplicate test (same name and telephone anywhere in the table) and the reload
-- and count of one entry's records must not scan the table.
CREATE INDEX IF NOT EXISTS idx_car_contact ON tbl_car (UName, Tel);
CREATE INDEX IF NOT EXISTS idx_car_hid ON tbl_car (hid);
CREATE INDEX IF NOT EXISTS idx_house_contact ON tbl_house (UName, Tel);
CREATE INDEX IF NOT EXISTS idx_house_hid ON tbl_house (hid);

COMMIT;
