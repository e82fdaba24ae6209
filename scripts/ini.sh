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

# Sets [section] key=value in an INI file, keeping every other line; adds the section or key when
# missing. Section and key names ignore case, as the server reads them.
ini_set() {
  local file="$1" section="$2" key="$3" value="$4" tmp
  tmp="$(mktemp "$file.XXXXXX")"
  [ -f "$file" ] || : >"$file"
  # The value goes through the environment: awk -v would turn its backslashes into escapes.
  INI_VALUE="$value" awk -v s="$section" -v k="$key" '
    function emit() { print k "=" v; done = 1 }
    BEGIN { v = ENVIRON["INI_VALUE"]; s = tolower(s); kl = tolower(k) }
    {
      line = $0; sub(/\r$/, "", line)
      if (line ~ /^[ \t]*\[/) {
        if (insec && !done) emit()
        name = line; sub(/^[ \t]*\[/, "", name); sub(/\].*$/, "", name)
        insec = (tolower(name) == s); seen = seen || insec
        print; next
      }
      if (insec && !done && index(line, "=") > 0) {
        name = substr(line, 1, index(line, "=") - 1); gsub(/^[ \t]+|[ \t]+$/, "", name)
        if (tolower(name) == kl) { emit(); next }
      }
      print
    }
    END {
      if (insec && !done) emit()
      else if (!seen) { print "[" s_orig "]"; emit() }
    }' s_orig="$section" "$file" >"$tmp"
  chmod 600 "$tmp"
  mv "$tmp" "$file"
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
# $BDS_SERVER_EXE; else, in an installed tree, the one beside the scripts' folder; else the one of the
# default build, built first when missing.
server_executable() {
  local exe="${BDS_SERVER_EXE:-}"
  if [ -z "$exe" ] && installed_tree; then
    exe="$root_dir/brenmoorDataServer"
  elif [ -z "$exe" ]; then
    exe="$root_dir/build/default/bin/brenmoorDataServer"
    if [ ! -x "$exe" ]; then
      (cd "$root_dir" && cmake --preset default >/dev/null &&
        cmake --build --preset default -j "${BDS_JOBS:-4}" --target brenmoorDataServer) >&2 ||
        { echo "cannot build the server" >&2; exit 1; }
    fi
  fi
  [ -x "$exe" ] || { echo "server executable not found: $exe" >&2; exit 1; }
  printf '%s' "$exe"
}

# True when the scripts run from an installed tree (cmake --install, the Debian package): the server
# is in $root_dir, one folder above them, and no source tree is.
installed_tree() {
  [ -x "$root_dir/brenmoorDataServer" ] && [ ! -f "$root_dir/CMakeLists.txt" ]
}

# The settings file that the user scripts read when no --settings is given: DIR/settings.ini of the
# private database DIR ($1) when --data named one ($2 non-empty) or the scripts run from a checkout;
# in an installed tree, the service's own (its state folder, /var/lib/brenmoorDataServer).
default_settings_file() {
  if [ -z "$2" ] && installed_tree; then
    printf '%s' "/var/lib/brenmoorDataServer/brenmoorDataServer.ini"
  else
    printf '%s' "$1/settings.ini"
  fi
}

# True when some socket of this machine holds TCP port $1 on its local side: a listener or an open
# outgoing connection's port, either of which keeps a server from binding it. Connections that are
# closing (what a stopped server leaves in FIN-WAIT or TIME-WAIT) do not: the servers bind with
# SO_REUSEADDR, and taking another port for them would move a server that restarts.
tcp_port_busy() {
  ss -Htan state listening state established state syn-sent state syn-recv "( sport = :$1 )" 2>/dev/null |
    grep -q . && return 0
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Prints a free TCP port from 10000 up to just below the kernel's range for outgoing connections
# (net.ipv4.ip_local_port_range), so that no outgoing connection takes it before the server binds it.
free_tcp_port() {
  local low port
  low="$(outgoing_port_low)"
  while :; do
    port=$((10000 + RANDOM % (low - 10000)))
    tcp_port_busy "$port" || { echo "$port"; return 0; }
  done
}

# The lowest port of the kernel's range for outgoing connections (net.ipv4.ip_local_port_range);
# 32768, its usual value, when it cannot be read or leaves less than 1000 ports above 10000.
outgoing_port_low() {
  local low
  low="$(awk '{print $1}' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)"
  [[ "$low" =~ ^[0-9]+$ ]] && [ "$low" -gt 11000 ] || low=32768
  printf '%s' "$low"
}
