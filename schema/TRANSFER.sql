/*
 * TRANSFER.IB: the replication job queue of the TRANSFER service.
 * castra-dbinit creates the database (dialect 3, UTF8, 16 KiB pages) and
 * runs this script in it once, when the file is missing.
 */

/* One row per job. A target without a uid is stored as an empty text; a
   job written without a status holds an empty text too. */
CREATE TABLE transfer_queue (
  recorduid        VARCHAR(64)  NOT NULL,
  targetclass      VARCHAR(64)  NOT NULL,
  targetuid        VARCHAR(255) NOT NULL,
  syncmode         VARCHAR(16)  NOT NULL,
  requesttimestamp TIMESTAMP    NOT NULL,
  transferstatus   VARCHAR(16)  NOT NULL,
  retrycount       INTEGER      NOT NULL,
  ordernumber      INTEGER      NOT NULL,
  CONSTRAINT pk_transfer_queue PRIMARY KEY (recorduid)
);
/* The job loop takes waiting jobs in order; the compaction groups them by
   target. */
CREATE INDEX ix_transfer_queue_order ON transfer_queue (ordernumber);
CREATE INDEX ix_transfer_queue_status ON transfer_queue (transferstatus);
CREATE INDEX ix_transfer_queue_target ON transfer_queue (targetclass, targetuid);
