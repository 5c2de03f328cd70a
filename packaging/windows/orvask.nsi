; The per-user installer for Windows: no admin rights, the program under
; %LOCALAPPDATA%\Programs\Orvask, a Start-menu entry and an uninstaller that leaves the data file.
;
; scripts/package-windows runs makensis on it with these defines (paths on the build machine):
;   VERSION (x.y.z), OUTFILE, EXE, README, LICENSE, NOTICES; optionally LOADER (WebView2Loader.dll) and
;   SDK_NOTICE (the WebView2 SDK's licence), SIGN_FILE (a script that signs the file it is given).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!macro RequireDefine NAME
  !ifndef ${NAME}
    !error "${NAME} must be defined (scripts/package-windows passes it)"
  !endif
!macroend
!insertmacro RequireDefine VERSION
!insertmacro RequireDefine OUTFILE
!insertmacro RequireDefine EXE
!insertmacro RequireDefine README
!insertmacro RequireDefine LICENSE
!insertmacro RequireDefine NOTICES

!define APP_NAME "Orvask"
!define PUBLISHER "The Orvask developers"
; One key under HKCU: a per-user install registers itself where Settings > Apps looks for the user.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvask"
!define SHORTCUT "$SMPROGRAMS\${APP_NAME}.lnk"

!ifdef SIGN_FILE
  ; The uninstaller is written into the installer: it is signed before it is packed.
  !uninstfinalize 'bash "${SIGN_FILE}" "%1"' = 0
!endif

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
; An update goes where the last install went, also when the user chose another folder then.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1041 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1041 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1041 "FileDescription" "${APP_NAME} セットアップ"
VIAddVersionKey /LANG=1041 "LegalCopyright" "MIT License"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\orvask.exe"
!define MUI_FINISHPAGE_RUN_TEXT "${APP_NAME} を起動する"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

;; A running Orvask (often hidden in the tray) holds its program file open: it is asked to end
;; before any file is touched, and the user is asked when it does not. The names are those of
;; shell/win32/running_mark_win32.hpp.
!define RUNNING_MUTEX "Local\Orvask.Running"
!define QUIT_MESSAGE "Orvask.QuitForSetup"
!define WINDOW_CLASS "OrvaskWindow"
; How long the running copies get to end after being asked: a save takes milliseconds, a call in
; flight a few seconds at most.
!define QUIT_WAIT_ROUNDS 60  ; of 250 ms

!macro CloseRunningOrvask UN
Function ${UN}CloseRunningOrvask
  Push $0
  Push $1
  Push $2
  Push $3
  ask:
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
  ${If} $0 P= 0
    Goto done
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r0)'
  ; Every window of every running copy, shown or hidden.
  System::Call 'user32::RegisterWindowMessageW(w "${QUIT_MESSAGE}") i .r1'
  StrCpy $2 0
  ${Do}
    FindWindow $2 "${WINDOW_CLASS}" "" 0 $2
    ${If} $2 P= 0
      ${ExitDo}
    ${EndIf}
    System::Call 'user32::PostMessageW(p r2, i r1, p 0, p 0)'
  ${Loop}
  StrCpy $3 0
  ${Do}
    Sleep 250
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
    ${If} $0 P= 0
      Goto done
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    IntOp $3 $3 + 1
  ${LoopUntil} $3 >= ${QUIT_WAIT_ROUNDS}
  ; Silent, nobody can answer: nothing is touched and the run fails.
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "Orvask が実行中のため、ファイルを置き換えられません。$\r$\n$\r$\nタスクトレイのアイコンを右クリックして「終了」を選ぶなどして Orvask を終了してから、「再試行」を押してください。" \
    /SD IDCANCEL IDRETRY ask
  Abort "Orvask が実行中のため中止しました。"
  done:
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CloseRunningOrvask ""
!insertmacro CloseRunningOrvask "un."

Function .onInit
  ; Per user: the shell folders ($SMPROGRAMS, $LOCALAPPDATA) are this user's, never all users'.
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Orvask" SecMain
  SectionIn RO
  Call CloseRunningOrvask
  SetOutPath "$INSTDIR"
  File "/oname=orvask.exe" "${EXE}"
!ifdef LOADER
  File "/oname=WebView2Loader.dll" "${LOADER}"
!endif
  File "/oname=README.txt" "${README}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  File "/oname=THIRD-PARTY-NOTICES.txt" "${NOTICES}"
!ifdef SDK_NOTICE
  File "/oname=LICENSE-WebView2.txt" "${SDK_NOTICE}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\orvask.exe" "" "$INSTDIR\orvask.exe" 0 \
    SW_SHOWNORMAL "" "よく使うチャットの定型文をワンクリックでコピー"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orvask.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Only the files this installer put there: the folder may have been chosen by the user and hold
; other things, and the data file under %AppData% is the user's, never the program's.
Section "Uninstall"
  Call un.CloseRunningOrvask
  Delete "$INSTDIR\orvask.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\LICENSE-WebView2.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
