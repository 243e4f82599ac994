# Sourced by the scripts that build libraries from Debian 12's own source packages: a private apt
# state under a cache folder, so that the system's own package lists stay untouched.

# apt-get with the private state in $1.
apt_private() {
  local state=$1
  shift
  apt-get -q -o Dir::Etc::sourcelist="$state/sources.list" -o Dir::Etc::sourceparts=- \
    -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache" \
    -o APT::Sandbox::User=root "$@"
}

# Points the private state in $1 at bookworm's source packages of the components $2 ("main", or
# "main non-free") and reads their lists.
update_source_lists() {
  local state=$1 components=$2
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
  cat >"$state/sources.list" <<EOT
deb-src http://deb.debian.org/debian bookworm $components
deb-src http://deb.debian.org/debian-security bookworm-security $components
EOT
  apt_private "$state" update
}
