; The Windows installer: per machine into Program Files, a Start-menu entry
; with the program's icon, an entry in "Apps & features", and an uninstaller
; that removes exactly what it installed. The settings stay in the registry,
; as they stay in the configuration directory on Linux.
;
;   makensis -DVERSION=1.0 -DSOURCE=<the folder> -DFILES=<files.nsh> -DOUTFILE=<installer.exe> wirelark.nsi
;
; FILES lists what the folder holds, written by scripts/build-windows.sh: one
; "File" line for every file the installer puts in place and the matching
; "Delete" and "RMDir" lines, in the macros InstallFiles and RemoveFiles.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef VERSION | SOURCE | FILES | OUTFILE
  !error "VERSION, SOURCE, FILES and OUTFILE must be given with -D"
!endif

!include "x64.nsh"
!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Wirelark"

Name "Wirelark ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Wirelark"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Wirelark"
  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Wirelark.lnk" "$INSTDIR\wirelark.exe" "" "$INSTDIR\wirelark.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Wirelark"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Corvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\wirelark.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Wirelark.lnk"
  !insertmacro RemoveFiles
  Delete "$INSTDIR\Uninstall.exe"
  ; Only when empty: whatever else someone put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
