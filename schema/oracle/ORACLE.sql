/*
 * The tables of the ORACLE service, in the SQL that Oracle and PostgreSQL
 * both read: run it once in the schema the service's account uses (Oracle:
 * SQL*Plus or SQL Developer as that user; PostgreSQL: psql in the
 * database the configuration names). The tests make a database of their
 * own and run this script in it. Texts are stored as the database's
 * character set holds them (AL32UTF8 on Oracle, UTF8 on PostgreSQL).
 */

/* The first counter: exactly one row. str1 holds the marker text written
   with every new value, ">>テスト[0000000042]試験<<". */
CREATE TABLE counter (
  cnt1 INTEGER NOT NULL,
  str1 VARCHAR(100)
);
INSERT INTO counter (cnt1, str1) VALUES (0, '>>テスト[0000000000]試験<<');

/* The second counter: exactly one row. */
CREATE TABLE counter2 (
  cnt2 INTEGER NOT NULL
);
INSERT INTO counter2 (cnt2) VALUES (0);

/* Database string lists: entries of a channel in list_count order. A
   number is given once per channel: two writers that both take the next
   one cannot both store it. */
CREATE TABLE string_list (
  channel     VARCHAR(255) NOT NULL,
  list_count  INTEGER NOT NULL,
  string_data VARCHAR(4000)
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
  value_data VARCHAR(4000)
);
CREATE UNIQUE INDEX ix_permanent_params_key ON permanent_params (key_data);
