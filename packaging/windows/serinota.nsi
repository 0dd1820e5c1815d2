; The Windows installer. scripts/package-windows passes VERSION (1.2.3), OUTFILE and STAGE, a
; folder with bin\ for the program and its engine host, runtime\ for the embeddable Python,
; wheels\ for the engine's wheels and their requirements file, pip.whl (which installs them) and
; serinota.ico.
; A 64-bit installer: the program is 64-bit only, and so Wine without its 32-bit half can test it.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define APP "Serinota"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP}"
OutFile "${OUTFILE}"
BrandingText "${APP} ${VERSION}"

; Per-user (no administrator needed) or per-machine into Program Files; /CurrentUser or /AllUsers
; choose on the command line, the default is per-machine when the user may.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${APP}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INIT_TEXT_ADMINREQUIRED "$(^Caption) memerlukan hak administrator."
!define MULTIUSER_INIT_TEXT_POWERREQUIRED "$(^Caption) memerlukan sedikitnya hak Power User."
!define MULTIUSER_INIT_TEXT_ALLUSERSNOTPOSSIBLE "Akun Anda tidak berhak memasang $(^Name) untuk semua pengguna komputer ini."
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_ICON "${STAGE}\serinota.ico"
!define MUI_UNICON "${STAGE}\serinota.ico"
!define MUI_ABORTWARNING
; Started through the shell, so that it runs as the user who is logged in, not as the elevated
; installer of an all-users installation.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartAsTheUser

!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Indonesian"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_INDONESIAN} "ProductName" "${APP}"
VIAddVersionKey /LANG=${LANG_INDONESIAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_INDONESIAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_INDONESIAN} "FileDescription" "Pemasang ${APP} ${VERSION}"
VIAddVersionKey /LANG=${LANG_INDONESIAN} "CompanyName" "${APP}"
VIAddVersionKey /LANG=${LANG_INDONESIAN} "LegalCopyright" "${APP}"

LangString DESC_PROGRAM ${LANG_INDONESIAN} "Program Serinota, mesin transkripsi dan Python yang dibutuhkannya."
LangString DESC_DESKTOP ${LANG_INDONESIAN} "Pintasan Serinota di desktop."
LangString ENGINE_STATUS ${LANG_INDONESIAN} "Menyiapkan lingkungan Python untuk mesin transkripsi (beberapa menit)..."
LangString STILL_RUNNING ${LANG_INDONESIAN} "Serinota sedang berjalan dari $INSTDIR. Tutup Serinota (jendelanya dan transkripsi yang sedang berjalan), lalu pilih Coba Lagi."
LangString ENGINE_FAILED ${LANG_INDONESIAN} "Lingkungan Python untuk mesin transkripsi tidak dapat dibuat (kode $0), sehingga Serinota tidak terpasang. Rinciannya ada di $TEMP\serinota-pemasangan.log."

Section "Serinota" SecProgram
  SectionIn RO
  Call EnsureNotRunning
  ; The program's folder is made afresh too: no file of an older version stays behind.
  RMDir /r "$INSTDIR\bin"
  SetOutPath "$INSTDIR\bin"
  File /r "${STAGE}\bin\*"

  ; The engine's environment is made afresh: packages of an older version must not linger.
  RMDir /r "$INSTDIR\venv"
  SetOutPath "$INSTDIR\venv"
  File /r "${STAGE}\runtime\*"
  SetOutPath "$PLUGINSDIR\wheels"
  File /r "${STAGE}\wheels\*"
  ; pip stays as its wheel beside the runtime: the program runs it from there to bring the video
  ; extractor up to date per user (never into this folder).
  File "/oname=$INSTDIR\venv\pip.whl" "${STAGE}\pip.whl"
  DetailPrint "$(ENGINE_STATUS)"
  ; The wheels are installed by pip from its own wheel, offline, each checked against its hash.
  nsExec::ExecToLog '"$INSTDIR\venv\python.exe" -I "$INSTDIR\venv\pip.whl\pip" install --no-index \
    --find-links "$PLUGINSDIR\wheels" --require-hashes --no-deps --no-warn-script-location --disable-pip-version-check --no-cache-dir \
    --log "$TEMP\serinota-pemasangan.log" -r "$PLUGINSDIR\wheels\requirements.txt"'
  Pop $0
  SetOutPath "$TEMP"
  RMDir /r "$PLUGINSDIR\wheels"
  ${If} $0 != 0
    ; No half installation stays behind: a program without its engine would only fail later.
    Call RemoveInstallation
    MessageBox MB_OK|MB_ICONSTOP "$(ENGINE_FAILED)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  Delete "$TEMP\serinota-pemasangan.log"
  SetOutPath "$INSTDIR"

  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\bin\serinota.exe" "" "$INSTDIR\bin\serinota.exe" 0
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${APP}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\serinota.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Pintasan di desktop" SecDesktop
  CreateShortcut "$DESKTOP\${APP}.lnk" "$INSTDIR\bin\serinota.exe" "" "$INSTDIR\bin\serinota.exe" 0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} $(DESC_PROGRAM)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} $(DESC_DESKTOP)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  !insertmacro MULTIUSER_INIT
  InitPluginsDir
  ; /DESKTOP on the command line asks for the desktop shortcut in a silent installation.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOP" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

; A running program's files cannot be opened for writing (Windows, and Wine, lock the images of
; running programs and their libraries): the program, the batch program, or the engine's Python
; of this installation still runs. Asks to close it until it is closed or the user cancels; a
; silent installation or removal stops with code 3.
!macro ENSURE_NOT_RUNNING
  ${Do}
    StrCpy $1 ""
    ${ForEach} $0 0 3 + 1
      ${Select} $0
        ${Case} 0
          StrCpy $2 "$INSTDIR\bin\serinota.exe"
        ${Case} 1
          StrCpy $2 "$INSTDIR\bin\serinota-batch.exe"
        ${Case} 2
          StrCpy $2 "$INSTDIR\venv\python.exe"
        ${Case} 3
          StrCpy $2 "$INSTDIR\venv\pythonw.exe"
      ${EndSelect}
      ${If} ${FileExists} $2
        ClearErrors
        FileOpen $3 $2 a
        ${If} ${Errors}
          StrCpy $1 $2
        ${Else}
          FileClose $3
        ${EndIf}
      ${EndIf}
    ${Next}
    ${If} $1 == ""
      ${Break}
    ${EndIf}
    DetailPrint "Masih berjalan: $1"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(STILL_RUNNING)" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 3
    Quit
    retry:
  ${Loop}
!macroend

Function EnsureNotRunning
  !insertmacro ENSURE_NOT_RUNNING
FunctionEnd

Function un.EnsureNotRunning
  !insertmacro ENSURE_NOT_RUNNING
FunctionEnd

Function StartAsTheUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\bin\serinota.exe"'
FunctionEnd

; Removes what an installation put there; the Whisper models in the user's cache stay.
!macro REMOVE_INSTALLATION
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$DESKTOP\${APP}.lnk"
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\venv"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; A per-user installation may have made the user's Programs folder; it goes too when empty.
  ${If} $MultiUser.InstallMode == "CurrentUser"
    RMDir "$LOCALAPPDATA\Programs"
  ${EndIf}
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
!macroend

Function RemoveInstallation
  !insertmacro REMOVE_INSTALLATION
FunctionEnd

Section "Uninstall"
  Call un.EnsureNotRunning
  !insertmacro REMOVE_INSTALLATION
SectionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd
