-- The users table that the authentication service reads. user_password holds either the hash that
-- the web client computes from the password (hexadecimal SHA-256, 64 characters, the legacy form)
-- or an Argon2id record of it in the PHC string form ("$argon2id$v=19$m=...,t=...,p=...$salt$hash",
-- about 100 characters); scripts/upgrade-hashes turns the first form into the second.
CREATE TABLE IF NOT EXISTS users (
  user_id INTEGER NOT NULL AUTO_INCREMENT PRIMARY KEY,
  user_name VARCHAR(255) NOT NULL,
  user_password VARCHAR(255) NOT NULL,
  UNIQUE INDEX users_user_name (user_name)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;
