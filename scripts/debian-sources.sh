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

# Downloads Debian's source package $2 with the private state in $1 into $3/$2 and unpacks it
# into $4, Debian's patches applied. fdk-aac's Debian packaging tarball is missing from the
# archive; the upstream tarball, which apt fetches first, is all its build needs.
fetch_debian_source() {
  local state=$1 package=$2 download=$3/$2 target=$4
  mkdir -p "$download"
  (cd "$download" && apt_private "$state" source --download-only "$package") ||
    [ "$package" = fdk-aac ]
  if [ "$package" = fdk-aac ]; then
    mkdir -p "$target"
    tar -xf "$(find "$download" -name '*.orig.tar.*' ! -name '*.asc' | head -1)" \
      -C "$target" --strip-components=1
  else
    dpkg-source --no-check -x "$(find "$download" -name '*.dsc' | head -1)" "$target"
  fi
}

# The version of Debian's source package $2 (state in $1) as its .dsc's name carries it, without
# an epoch.
debian_source_version() {
  apt_private "$1" source --print-uris "$2" | sed -n -E "s/^'[^']*' ${2}_(.*)\.dsc .*/\1/p"
}
