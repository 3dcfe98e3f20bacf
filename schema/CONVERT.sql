/*
 * CONVERT.IB: the post-code table of the CONVERT service. castra-dbinit
 * creates the database (dialect 3, UTF8, 16 KiB pages) and runs this
 * script in it once, when the file is missing. Texts are stored as UTF-8;
 * names and readings hold plain text (the protocol's escaping undone).
 */

/* One row per record; a replace deletes the row and inserts it again. */
CREATE TABLE postcode (
  recorduid       VARCHAR(255) NOT NULL,
  localcode       VARCHAR(40)  NOT NULL,
  postcode5       VARCHAR(40)  NOT NULL,
  postcode7       VARCHAR(40)  NOT NULL,
  prefecturename  VARCHAR(255) NOT NULL,
  cityname        VARCHAR(255) NOT NULL,
  townname        VARCHAR(1000) NOT NULL,
  prefecturekana  VARCHAR(255) NOT NULL,
  citykana        VARCHAR(255) NOT NULL,
  townkana        VARCHAR(1000) NOT NULL,
  longaddressname VARCHAR(2000) NOT NULL,
  longaddresskana VARCHAR(2000) NOT NULL,
  lastupdate      TIMESTAMP NOT NULL,
  CONSTRAINT pk_postcode PRIMARY KEY (recorduid)
);
CREATE INDEX ix_postcode_lastupdate ON postcode (lastupdate);
CREATE INDEX ix_postcode_localcode ON postcode (localcode);
CREATE INDEX ix_postcode_postcode5 ON postcode (postcode5);
CREATE INDEX ix_postcode_postcode7 ON postcode (postcode7);
