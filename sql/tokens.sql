-- The tables of our own that take tokens back before their exp; the users table stays as it is.
-- Every statement can run again, so this file is also the upgrade step of an existing database:
--   mariadb --defaults-extra-file=<client options> <database> < sql/tokens.sql
-- (scripts/db and scripts/cluster apply it with the schema; `brenmoorDataServer --check-config` and
-- health/ready report a database that lacks these tables).
--
-- token_revocations: one row per event, each instance reading only the rows made since its last
-- look (created_ms, the database's clock in milliseconds). A row names one token by its jti (a
-- sign-out), or one user whose tokens issued before issued_before (seconds) are refused (a password
-- change, disable or delete). After expires_at (seconds) a row refuses nothing and may be deleted.
-- A sign-out's row also names the token's user and its iat (issued_at), so that an instance can fold
-- many sign-outs of one user into one floor.
CREATE TABLE IF NOT EXISTS token_revocations (
  revocation_id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  jti VARCHAR(64) NULL,
  user_id INTEGER NULL,
  issued_before BIGINT NOT NULL DEFAULT 0,
  expires_at BIGINT NOT NULL,
  created_ms BIGINT NOT NULL,
  UNIQUE INDEX token_revocations_jti (jti),
  INDEX token_revocations_created (created_ms),
  INDEX token_revocations_expires (expires_at)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;
ALTER TABLE token_revocations ADD COLUMN IF NOT EXISTS issued_at BIGINT NOT NULL DEFAULT 0;

-- user_states: what Login needs to know of a user beyond the users table: whether the account is
-- disabled, and the second from which its tokens count (tokens issued before are refused).
CREATE TABLE IF NOT EXISTS user_states (
  user_id INTEGER NOT NULL PRIMARY KEY,
  disabled TINYINT NOT NULL DEFAULT 0,
  tokens_valid_after BIGINT NOT NULL DEFAULT 0
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- refresh_tokens: with [Security] RefreshTokens on, the refresh tokens Login and Refresh hand out,
-- kept only as the SHA-256 of the token. Each use makes a new one of the same family; a token used a
-- second time takes back its whole family and the access tokens issued with it.
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash CHAR(64) NOT NULL PRIMARY KEY,
  family_id CHAR(36) NOT NULL,
  user_id INTEGER NOT NULL,
  client_version VARCHAR(255) NOT NULL DEFAULT '',
  access_jti VARCHAR(64) NOT NULL,
  access_exp BIGINT NOT NULL,
  issued_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  used TINYINT NOT NULL DEFAULT 0,
  INDEX refresh_tokens_family (family_id),
  INDEX refresh_tokens_expires (expires_at)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;
-- The iat of the access token issued with the refresh token (0: made by an older version).
ALTER TABLE refresh_tokens ADD COLUMN IF NOT EXISTS access_iat BIGINT NOT NULL DEFAULT 0;
-- With sessions on and [Security] RefreshReuseGraceSeconds: when the token was used, and that use's
-- answer sealed under a key made from the token (which the database never holds), so that the same
-- token presented again within the window gets the same answer instead of ending its family.
ALTER TABLE refresh_tokens ADD COLUMN IF NOT EXISTS used_at BIGINT NOT NULL DEFAULT 0;
ALTER TABLE refresh_tokens ADD COLUMN IF NOT EXISTS successor TEXT NULL;

-- refresh_families: one row per family of refresh tokens (one Login). Every rotation and every end
-- of the family writes this row first, in the same transaction, so the two never interleave: a
-- rotation that comes second finds the family ended, and an end that comes second sees the token
-- the rotation made. A family of before this table gets its row at its first rotation.
CREATE TABLE IF NOT EXISTS refresh_families (
  family_id CHAR(36) NOT NULL PRIMARY KEY,
  user_id INTEGER NOT NULL,
  rotations BIGINT NOT NULL DEFAULT 0,
  revoked TINYINT NOT NULL DEFAULT 0,
  expires_at BIGINT NOT NULL,
  INDEX refresh_families_expires (expires_at)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- The second factor (time-based one-time codes), opt-in per user. user_states.second_factor is the
-- flag Login reads with the user's state, so a user without a second factor costs no query more.
ALTER TABLE user_states ADD COLUMN IF NOT EXISTS second_factor TINYINT NOT NULL DEFAULT 0;

-- user_totp: the user's secret, sealed with AES-256-GCM under the configuration's
-- totpEncryptionKey (never in the clear), the secret of an enrolment begun and not yet confirmed,
-- and the last 30-second step whose code was accepted (no step up to it is accepted again).
CREATE TABLE IF NOT EXISTS user_totp (
  user_id INTEGER NOT NULL PRIMARY KEY,
  secret VARCHAR(255) NULL,
  pending_secret VARCHAR(255) NULL,
  last_step BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- user_recovery_codes: the SHA-256 of each single-use recovery code; used_at is set when it is used.
CREATE TABLE IF NOT EXISTS user_recovery_codes (
  user_id INTEGER NOT NULL,
  code_hash CHAR(64) NOT NULL,
  used_at BIGINT NULL,
  PRIMARY KEY (user_id, code_hash)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- login_challenges: what Login hands a user with a second factor after the right password, kept
-- only as its SHA-256; it lives five minutes, is used once, and dies after five failed codes.
CREATE TABLE IF NOT EXISTS login_challenges (
  challenge_hash CHAR(64) NOT NULL PRIMARY KEY,
  user_id INTEGER NOT NULL,
  client_version VARCHAR(255) NOT NULL DEFAULT '',
  expires_at BIGINT NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0,
  INDEX login_challenges_expires (expires_at),
  INDEX login_challenges_user (user_id)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- user_sessions: with [Security] Sessions on, one row per successful Login: who, from where (the
-- client address as the login throttle reads it, a short description of the User-Agent), when it
-- began and was last used, and its refresh family when refresh tokens are on. Its access tokens
-- carry its session_id as the claim sid; ending it sets ended_at and lists "s:<session_id>" in
-- token_revocations, so every instance refuses its tokens from its next look. A Login past
-- [Security] SessionsPerUser rows of its user deletes that user's oldest rows (ended ones first);
-- every 5 s one instance deletes, in batches of 100, the rows of sessions ended, or begun before
-- the longest life, more than a day ago.
CREATE TABLE IF NOT EXISTS user_sessions (
  session_id CHAR(36) NOT NULL PRIMARY KEY,
  user_id INTEGER NOT NULL,
  created_at BIGINT NOT NULL,
  last_used_at BIGINT NOT NULL,
  client_address VARCHAR(64) NOT NULL DEFAULT '',
  client_description VARCHAR(128) NOT NULL DEFAULT '',
  family_id CHAR(36) NULL,
  ended_at BIGINT NULL,
  INDEX user_sessions_user (user_id),
  INDEX user_sessions_family (family_id),
  INDEX user_sessions_ended (ended_at),
  INDEX user_sessions_created (created_at)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- session_marks: a few named numbers the instances share about sessions: "purge", the second at
-- which an instance last took its turn to purge user_sessions (one instance at a time), and
-- "ended_by_admin", the sessions the admin's commands have ended in all (a metric).
CREATE TABLE IF NOT EXISTS session_marks (
  name VARCHAR(32) NOT NULL PRIMARY KEY,
  mark BIGINT NOT NULL DEFAULT 0
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;
