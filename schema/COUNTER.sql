/*
 * COUNTER.IB: the counters, numbering counters and stores of the COUNTER
 * service. castra-dbinit creates the database (dialect 3, UTF8, 16 KiB
 * pages) and runs this script in it once, when the file is missing.
 * Texts are stored as UTF-8.
 */

/* The first counter: exactly one row. */
CREATE TABLE counter (
  cnt1 INTEGER NOT NULL
);
INSERT INTO counter (cnt1) VALUES (0);

/* The second counter: exactly one row. */
CREATE TABLE counter2 (
  cnt2 INTEGER NOT NULL
);
INSERT INTO counter2 (cnt2) VALUES (0);

/* Numbering counters, one row per key triple. */
CREATE TABLE usercounter (
  key1  VARCHAR(255) NOT NULL,
  key2  VARCHAR(255) NOT NULL,
  key3  VARCHAR(255) NOT NULL,
  idval INTEGER NOT NULL,
  CONSTRAINT pk_usercounter PRIMARY KEY (key1, key2, key3)
);

/* Series strings: time-stamped texts under a key. Rows are selected by
   key (exact or prefix) and time, or by time alone. */
CREATE TABLE series_string (
  key_data   VARCHAR(255) NOT NULL,
  value_data VARCHAR(8000),
  time_data  TIMESTAMP NOT NULL
);
CREATE INDEX ix_series_string_key ON series_string (key_data, time_data);
CREATE INDEX ix_series_string_time ON series_string (time_data);

/* Database string lists: entries of a channel in list_count order. A
   number is given once per channel: two writers that both take the next
   one cannot both store it. */
CREATE TABLE string_list (
  channel     VARCHAR(255) NOT NULL,
  list_count  INTEGER NOT NULL,
  string_data VARCHAR(8000)
);
CREATE UNIQUE INDEX ix_string_list_channel ON string_list (channel, list_count);

/* Statistics data: time-stamped numeric samples under a key. Rows are
   selected and summarised by key (exact or prefix) and time, or by time
   alone. */
CREATE TABLE stat_data (
  key_data   VARCHAR(255) NOT NULL,
  value_data DOUBLE PRECISION,
  time_data  TIMESTAMP NOT NULL
);
CREATE INDEX ix_stat_data_key ON stat_data (key_data, time_data);
CREATE INDEX ix_stat_data_time ON stat_data (time_data);

/* Permanent parameters: one text value per key. */
CREATE TABLE permanent_params (
  key_data   VARCHAR(255) NOT NULL,
  value_data VARCHAR(8000)
);
CREATE UNIQUE INDEX ix_permanent_params_key ON permanent_params (key_data);
