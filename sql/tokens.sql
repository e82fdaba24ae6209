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
