/*
 * USER.IB: the index of the user documents and the users' groups, kept by
 * the USER service. The documents themselves are XML files in the user data
 * folder; each has one row here. castra-dbinit creates the database
 * (dialect 3, UTF8, 16 KiB pages) and runs this script in it once, when the
 * file is missing. Texts are stored as UTF-8.
 */

/* One row per user document, keyed by the document's UID. */
CREATE TABLE users (
  recorduid          VARCHAR(64) NOT NULL,
  lastupdate         TIMESTAMP,
  loginname          VARCHAR(255),
  userid             VARCHAR(255),
  referenceid        VARCHAR(255),
  name               VARCHAR(255),
  kanjiname          VARCHAR(255),
  kananame           VARCHAR(255),
  jobdescription     VARCHAR(255),
  department         VARCHAR(255),
  section            VARCHAR(255),
  institution        VARCHAR(255),
  webproxyappserver  VARCHAR(255),
  encryptedpassword  VARCHAR(255),
  allowlogin         VARCHAR(1),
  lastlogintimestamp TIMESTAMP,
  lastlogouttimestamp TIMESTAMP,
  effectivefrom      TIMESTAMP,
  expirationdate     TIMESTAMP,
  lockinfo           VARCHAR(255) DEFAULT '',
  datafolder         VARCHAR(1024),
  CONSTRAINT pk_users PRIMARY KEY (recorduid)
);

/*
 * Login names are unique among the users that have one. A login looks its
 * user up by the exact login name and refuses a name two users share; this
 * index refuses such a second user when it is written instead. It leaves
 * out what a login never looks for: the empty name, and the provisional
 * value a new row carries (its own UID) until the same transaction writes
 * the real name.
 */
CREATE UNIQUE INDEX ux_users_loginname ON users COMPUTED BY (
  CASE WHEN loginname = '' OR loginname = recorduid THEN NULL ELSE loginname END
);

/* Group membership: any number of rows per user. */
CREATE TABLE groups (
  useruid   VARCHAR(64) NOT NULL,
  groupname VARCHAR(255)
);
CREATE INDEX ix_groups_useruid ON groups (useruid);
CREATE INDEX ix_groups_groupname ON groups (groupname);
