# Shell helpers shared by the database scripts; sourced, not run.

# Reads [section] key from an INI file with the settings file's conventions: section and key
# names ignore case, blanks around the value are dropped, one pair of enclosing quotes is removed,
# the first occurrence wins. Prints the default when the file, section or key is missing.
ini_get() {
  local file="$1" section="$2" key="$3" default="$4" value=""
  if [ -f "$file" ]; then
    value="$(awk -v s="$section" -v k="$key" '
      BEGIN { s = tolower(s); k = tolower(k) }
      { sub(/\r$/, "") }
      NR == 1 { sub(/^\357\273\277/, "") }
      /^[ \t]*\[/ { name = $0; sub(/^[ \t]*\[[ \t]*/, "", name); sub(/[ \t]*\].*$/, "", name)
                    insec = (tolower(name) == s); next }
      insec && index($0, "=") > 0 {
        i = index($0, "="); name = substr($0, 1, i - 1); gsub(/^[ \t]+|[ \t]+$/, "", name)
        if (tolower(name) != k) next
        v = substr($0, i + 1); gsub(/^[ \t]+|[ \t]+$/, "", v)
        q = substr(v, 1, 1)
        if (length(v) >= 2 && (q == "\"" || q == "\047") && substr(v, length(v), 1) == q)
          v = substr(v, 2, length(v) - 2)
        print v; found = 1; exit
      }
      END { if (!found) exit 1 }' "$file")" || value="$default"
  else
    value="$default"
  fi
  printf '%s' "$value"
}

# Sets db_server, db_port (0 becomes 3306), db_name, db_user and db_password from the [Database]
# section of the settings file $1, with the server's own defaults.
db_read_settings() {
  local file="$1"
  [ -f "$file" ] || { echo "settings file not found: $file" >&2; exit 2; }
  db_server="$(ini_get "$file" Database Server "")"
  db_port="$(ini_get "$file" Database Port 0)"
  db_name="$(ini_get "$file" Database Database quorndb)"
  db_user="$(ini_get "$file" Database Username qmxuser)"
  db_password="$(ini_get "$file" Database Password "")"
  [[ "$db_port" =~ ^[0-9]+$ ]] && [ "$db_port" -le 65535 ] || { echo "[Database] Port is not a port number: $db_port" >&2; exit 2; }
  [ "$db_port" -eq 0 ] && db_port=3306
  return 0
}

# Writes a client option file $1 (readable by its owner only) that reaches the database of the
# settings over TCP; an empty server or localhost means this machine.
db_write_client_cnf() {
  local host="$db_server" pw="${db_password//\\/\\\\}"
  case "$host" in "" | localhost) host=127.0.0.1 ;; esac
  (
    umask 077
    printf '[client]\nhost=%s\nport=%s\nuser=%s\npassword="%s"\ndatabase=%s\n' \
      "$host" "$db_port" "$db_user" "${pw//\"/\\\"}" "$db_name" >"$1"
  )
}

# Prints the path of the server executable (whose `user` command manages the users):
# $BDS_SERVER_EXE, else the one of the default build, built first when missing.
server_executable() {
  local exe="${BDS_SERVER_EXE:-$root_dir/build/default/bin/brenmoorDataServer}"
  if [ ! -x "$exe" ] && [ -z "${BDS_SERVER_EXE:-}" ]; then
    (cd "$root_dir" && cmake --preset default >/dev/null &&
      cmake --build --preset default -j "${BDS_JOBS:-4}" --target brenmoorDataServer) >&2 ||
      { echo "cannot build the server" >&2; exit 1; }
  fi
  [ -x "$exe" ] || { echo "server executable not found: $exe" >&2; exit 1; }
  printf '%s' "$exe"
}
