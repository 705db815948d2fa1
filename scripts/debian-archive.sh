#!/usr/bin/env bash
# Prints the Debian archive this machine installs its packages from, as apt's
# sources name it: the URI of the first enabled "deb" entry for the release
# CODENAME with the "main" component, in APT_DIR/sources.list and then the
# files of APT_DIR/sources.list.d/ in their order, one-line ".list" files and
# deb822 ".sources" files alike. When the sources name none, says so on
# standard error and ends with 1.
#
#   debian-archive.sh CODENAME [APT_DIR]     APT_DIR is /etc/apt unless given
#
# scripts/build-windows.sh fetches Debian's Qt source from there, so that the
# source comes from where the machine's own Qt came from.
set -euo pipefail

if (($# < 1 || $# > 2)); then
  echo "usage: $0 CODENAME [APT_DIR]" >&2
  exit 2
fi
codename=$1
apt_dir=${2:-/etc/apt}

files=()
[[ -f $apt_dir/sources.list ]] && files+=("$apt_dir/sources.list")
for file in "$apt_dir"/sources.list.d/*; do
  if [[ -f $file && ($file == *.list || $file == *.sources) ]]; then
    files+=("$file")
  fi
done

archive=
if ((${#files[@]})); then
  archive=$(awk -v codename="$codename" '
    function has(list, word,   n, i, items) {
      n = split(list, items, /[ \t]+/)
      for (i = 1; i <= n; i++) if (items[i] == word) return 1
      return 0
    }
    function first(list,   items) {
      split(list, items, /[ \t]+/)
      return items[1]
    }
    # A CD is no place to download a source from.
    function usable(uri) { return uri != "" && uri !~ /^cdrom:/ }
    function found(uri) { print uri; done = 1; exit }
    # The stanza of a deb822 file that ended: taken when it is enabled and
    # names a deb entry of the release with main.
    function consider() {
      if (in_stanza && tolower(enabled) != "no" && has(types, "deb") && has(suites, codename) &&
          has(components, "main") && usable(first(uris)))
        found(first(uris))
      in_stanza = 0; types = uris = suites = components = enabled = field = ""
    }
    FNR == 1 { consider() }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { consider(); next }
      if ($0 ~ /^#/) next
      # A line that starts with white space goes on with the field before.
      if ($0 ~ /^[ \t]/) {
        value = $0; sub(/^[ \t]+/, "", value)
        if (field == "types") types = types " " value
        else if (field == "uris") uris = uris " " value
        else if (field == "suites") suites = suites " " value
        else if (field == "components") components = components " " value
        next
      }
      in_stanza = 1
      colon = index($0, ":")
      if (colon == 0) next
      field = tolower(substr($0, 1, colon - 1))
      value = substr($0, colon + 1); sub(/^[ \t]+/, "", value); sub(/[ \t]+$/, "", value)
      if (field == "types") types = value
      else if (field == "uris") uris = value
      else if (field == "suites") suites = value
      else if (field == "components") components = value
      else if (field == "enabled") enabled = value
      next
    }
    /^[ \t]*deb[ \t]/ {
      line = $0
      sub(/#.*/, "", line)
      sub(/^[ \t]*deb[ \t]+/, "", line)
      # The options: [arch=amd64 signed-by=...]
      if (line ~ /^\[/) sub(/^\[[^]]*\][ \t]*/, "", line)
      n = split(line, part, /[ \t]+/)
      if (n >= 3 && part[2] == codename && usable(part[1]))
        for (i = 3; i <= n; i++) if (part[i] == "main") found(part[1])
    }
    END { if (!done) consider() }
  ' "${files[@]}")
fi

if [[ -z $archive ]]; then
  echo "apt's sources in $apt_dir name no Debian archive of $codename with main:" \
    "set WIRELARK_DEBIAN_MIRROR to the address of the archive to fetch from" >&2
  exit 1
fi
echo "$archive"
