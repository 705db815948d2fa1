#!/usr/bin/env bash
# Packs a deployed Windows folder of Wirelark (wirelark.exe, its DLLs, its
# plugins, the help file) as a zip and as an NSIS installer, beside the
# folder:
#   package-windows.sh FOLDER VERSION
# gives FOLDER-VERSION-windows-x64.zip and FOLDER-VERSION-setup-x64.exe.
# scripts/build-windows.sh runs it; makensis comes from Debian's nsis.
set -euo pipefail

if (($# != 2)) || [[ ! -f $1/wirelark.exe ]]; then
  echo "usage: $0 FOLDER VERSION (FOLDER holding wirelark.exe)" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
folder=$(cd "$1" && pwd)
version=$2
parent=$(dirname "$folder")
name=$(basename "$folder")

# A path inside the folder as the installer writes it after $INSTDIR.
windows_path() {
  local path=${1#.}
  printf '%s' "${path//\//\\}"
}

# The installer's lists: every file the folder holds, put in place by
# InstallFiles, removed again, with the folders made for them, by
# RemoveFiles.
file_list() {
  local dir file relative
  echo '!macro InstallFiles'
  while IFS= read -r dir; do
    echo "  SetOutPath \"\$INSTDIR$(windows_path "$dir")\""
    relative=${dir#.}
    while IFS= read -r file; do
      echo "  File \"$folder$relative/$file\""
    done < <(find "$folder/$dir" -mindepth 1 -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
  done < <(cd "$folder" && find . -type d | LC_ALL=C sort)
  echo '!macroend'
  echo '!macro RemoveFiles'
  while IFS= read -r file; do
    echo "  Delete \"\$INSTDIR$(windows_path "$file")\""
  done < <(cd "$folder" && find . -type f | LC_ALL=C sort)
  # The deepest folders first, each only once it is empty.
  while IFS= read -r dir; do
    echo "  RMDir \"\$INSTDIR$(windows_path "$dir")\""
  done < <(cd "$folder" && find . -mindepth 1 -type d | LC_ALL=C sort -r)
  echo '!macroend'
}

zip=$parent/$name-$version-windows-x64.zip
installer=$parent/$name-$version-setup-x64.exe
files=$parent/$name-files.nsh

rm -f "$zip" "$installer"
(cd "$parent" && zip -qr9 "$zip" "$name")
file_list >"$files"
makensis -V2 -DVERSION="$version" -DSOURCE="$folder" -DFILES="$files" -DOUTFILE="$installer" \
  "$repo/resources/windows/wirelark.nsi"
echo "$zip"
echo "$installer"
