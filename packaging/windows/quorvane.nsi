; The Windows installer of the teacher's client, made by make-installer.sh (which passes the defines below).
; Per user under %LOCALAPPDATA%\Programs\Quorvane with no elevation; a Chinese wizard, /S for a silent install.
;
;   VERSION        the program's version text (its "ProductVersion"), NUMERIC_VERSION its four numbers
;   PUBLISHER      the publisher shown in the installed-programs list
;   OUT_FILE       the installer to write
;   FILES_NSH      the generated File lines of the program's folder (installed-files.txt among them)
;   ICON           the program's icon (.ico), for the installer and the uninstaller
;   VERSION_CompanyName, VERSION_LegalCopyright, VERSION_ProductName, VERSION_FileDescription
;                  the texts of the program's version resource
;   OPERATOR_CONF  optional: a quorvane.conf of the operator's, written where the installation has none
;   SIGN_COMMAND   optional: a command that signs the file named by its last argument in place (the uninstaller)

; A 64-bit installer for the 64-bit program (it also runs where no 32-bit subsystem is installed).
Target amd64-unicode
ManifestDPIAware true
; Per user: no elevation prompt, and $SMPROGRAMS, $LOCALAPPDATA and HKCU are the user's own.
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include TextFunc.nsh

!define PRODUCT "Quorvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Where the program keeps the user's stored login (its preference store).
!define PREFERENCES_KEY "Software\${PRODUCT}\teacher"
!define MANIFEST "installed-files.txt"
; Files of an earlier version that were in use while it was replaced (the client that started this update is
; still running): they are moved here, and removed by the next installation or the uninstaller.
!define REPLACED "replaced"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"'
!endif

!define MUI_ABORTWARNING
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEPAGE_TEXT "安装向导将在您的计算机上安装 ${PRODUCT} ${VERSION}。$\r$\n$\r$\n已安装的旧版本会被替换，它的设置和您的登录信息都会保留。$\r$\n$\r$\n单击 [安装(I)] 开始安装。"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "${PRODUCT} ${VERSION} 已安装，可以从「开始」菜单启动。$\r$\n$\r$\n单击 [完成(F)] 关闭安装向导。"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; The installer's properties (Details), in the wizard's language: the program's maker as the program's name it
; (the installed-programs entry's publisher is the signer's name).
VIProductVersion "${NUMERIC_VERSION}"
VIFileVersion "${NUMERIC_VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${VERSION_ProductName}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${VERSION_FileDescription} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${VERSION_CompanyName}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "${VERSION_LegalCopyright}"

; Lines of the manifest name files below the installation folder; one that could point elsewhere (absolute,
; a drive, "..") is passed over. $R0: the line; $R1 on return: 1 when it is usable.
!macro PLAIN_RELATIVE_PATH UN
Function ${UN}PlainRelativePath
  Push $R2
  Push $R3
  StrCpy $R1 0
  StrCpy $R2 $R0 1
  StrCmp $R0 "" done
  StrCmp $R2 "\" done
  StrCmp $R2 "/" done
  StrCpy $R3 0
  loop:
    StrCpy $R2 $R0 2 $R3
    StrCmp $R2 "" usable
    StrCmp $R2 ".." done
    StrCpy $R2 $R0 1 $R3
    StrCmp $R2 ":" done
    IntOp $R3 $R3 + 1
    Goto loop
  usable:
    StrCpy $R1 1
  done:
  Pop $R3
  Pop $R2
FunctionEnd
!macroend
!insertmacro PLAIN_RELATIVE_PATH ""
!insertmacro PLAIN_RELATIVE_PATH "un."

; Removes every file the manifest of the installed version names, and the folders left empty. With SET_ASIDE,
; a file that cannot be removed (a running program, a loaded library) is moved to the REPLACED folder instead,
; which Windows allows for files in use, so the new version can be written in its place.
!macro REMOVE_LISTED UN SET_ASIDE
Function ${UN}RemoveListed
  ClearErrors
  FileOpen $0 "$INSTDIR\${MANIFEST}" r
  IfErrors done
  StrCpy $2 0
  next:
    ClearErrors
    FileRead $0 $R0
    IfErrors close
    ${${UN}TrimNewLines} "$R0" $R0
    Call ${UN}PlainRelativePath
    StrCmp $R1 1 0 next
    Delete "$INSTDIR\$R0"
    !if ${SET_ASIDE} == 1
      IfFileExists "$INSTDIR\$R0" 0 +4
        CreateDirectory "$INSTDIR\${REPLACED}"
        IntOp $2 $2 + 1
        Rename "$INSTDIR\$R0" "$INSTDIR\${REPLACED}\$2"
    !endif
    ${${UN}GetParent} "$INSTDIR\$R0" $1
    StrCmp $1 $INSTDIR next
    RMDir $1
    Goto next
  close:
    FileClose $0
    Delete "$INSTDIR\${MANIFEST}"
  done:
FunctionEnd
!macroend
!insertmacro REMOVE_LISTED "" 1
!insertmacro REMOVE_LISTED "un." 0

Section "${PRODUCT}"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; Left over from the previous update, whose client has ended since.
  RMDir /r "$INSTDIR\${REPLACED}"
  Call RemoveListed
  ; A file that cannot be written (in silent mode skipped without asking) fails the installation.
  ClearErrors
  !include "${FILES_NSH}"
  IfErrors 0 +2
    Abort "无法写入 $INSTDIR 中的程序文件，安装未完成。"
  SetOutPath "$INSTDIR"
  ; The installation's settings stay as they are; the operator's file only fills an installation without one.
  !ifdef OPERATOR_CONF
    SetOverwrite off
    File "/oname=quorvane.conf" "${OPERATOR_CONF}"
    SetOverwrite on
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The program's icon (its first) and its description as the shortcut's tooltip.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quorvane.exe" "" "$INSTDIR\quorvane.exe" 0 SW_SHOWNORMAL \
    "" "${VERSION_FileDescription}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvane.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Uninstalling takes the program off the machine for this user: its files, its settings file, the Start-menu
; entry, the installed-programs entry, and the stored login (a protected sign-in token and the cached key
; half, which nothing would remove or use any more).
Section "Uninstall"
  SetShellVarContext current
  ; A running program cannot be removed (Windows keeps its file open): it is closed first, or nothing is removed.
  running:
    Delete "$INSTDIR\quorvane.exe"
    IfFileExists "$INSTDIR\quorvane.exe" 0 closed
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} 正在运行，请先关闭它，再单击 [重试]。" /SD IDCANCEL IDRETRY running
      Abort "${PRODUCT} 正在运行，未卸载。"
  closed:
  Call un.RemoveListed
  Delete "$INSTDIR\quorvane.conf"
  RMDir /r "$INSTDIR\${REPLACED}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${PREFERENCES_KEY}"
  DeleteRegKey /ifempty HKCU "Software\${PRODUCT}"
SectionEnd
