-- The users table that the authentication service reads. user_password holds the hash that the
-- web client computes from the password (lower-case hexadecimal SHA-256, 64 characters).
CREATE TABLE IF NOT EXISTS users (
  user_id INTEGER NOT NULL AUTO_INCREMENT PRIMARY KEY,
  user_name VARCHAR(255) NOT NULL,
  user_password VARCHAR(64) NOT NULL,
  UNIQUE INDEX users_user_name (user_name)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;
