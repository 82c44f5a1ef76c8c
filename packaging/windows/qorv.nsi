; The qorv installer for Windows (NSIS 3, Unicode). scripts/windows runs:
;   makensis -DVERSION=a.b.c.d -DPROGRAM_DIR=<program folder> -DOUTFILE=<setup.exe> qorv.nsi
; With administrator rights it installs for all users into Program Files, without them
; for the current user into %LOCALAPPDATA%\Programs\qorv. Either way: a Start-menu
; entry, the desktop link and an uninstaller. The program keeps its database and its
; settings in its own folder, so the all-users folder is made writable for the users.
; The uninstaller keeps data\vx.db (the collected sellers) unless the user asks to
; delete it, or /REMOVEDATA is given on a silent uninstall's command line.
; qorv is a 64-bit program: so is its installer (it also runs where only 64-bit Windows
; programs do, as under a 64-bit-only Wine).
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef PROGRAM_DIR
  !error "PROGRAM_DIR is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "qorv-setup-${VERSION}.exe"
!endif

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define APP "qorv"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\qorv"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel highest
InstallDir "$LOCALAPPDATA\Programs\${APP}"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} installer"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var AllUsers

Function .onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  StrCpy $AllUsers 0
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    StrCpy $AllUsers 1
    SetShellVarContext all
    StrCpy $INSTDIR "$PROGRAMFILES64\${APP}"
  ${Else}
    SetShellVarContext current
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${APP}"
  ${EndIf}
  ; A new version goes where the last one is.
  ReadRegStr $1 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 != ""
    StrCpy $INSTDIR $1
  ${EndIf}
FunctionEnd

Section "qorv"
  SetOutPath "$INSTDIR"
  ; The programs, libraries and plug-ins are replaced; the user's database and settings are not.
  SetOverwrite on
  File "${PROGRAM_DIR}/*.exe"
  File "${PROGRAM_DIR}/*.dll"
  File /r "${PROGRAM_DIR}/platforms"
  File /r "${PROGRAM_DIR}/styles"
  File /r "${PROGRAM_DIR}/translations"
  SetOutPath "$INSTDIR\data"
  File "${PROGRAM_DIR}/data/Provinces.xml"
  File "${PROGRAM_DIR}/data/Cities.xml"
  SetOverwrite off
  File "${PROGRAM_DIR}/data/vx.db"
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}/qorv.cfg"
  SetOverwrite on

  ${If} $AllUsers == 1
    ; Every user of the machine writes the database and the settings here.
    nsExec::ExecToLog 'icacls "$INSTDIR" /grant *S-1-5-32-545:(OI)(CI)M /T /Q'
    Pop $0
  ${EndIf}

  CreateDirectory "$SMPROGRAMS\${APP}"
  CreateShortcut "$SMPROGRAMS\${APP}\${APP}.lnk" "$INSTDIR\qorv.exe" "" "$INSTDIR\qorv.exe" 0
  CreateShortcut "$SMPROGRAMS\${APP}\卸载 ${APP}.lnk" "$INSTDIR\uninstall.exe"
  CreateShortcut "$DESKTOP\${APP}.lnk" "$INSTDIR\qorv.exe" "" "$INSTDIR\qorv.exe" 0

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qorv.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; The program may be running (it stays in the notification area when its window closes).
  nsExec::ExecToLog 'taskkill /F /IM qorv.exe'
  Pop $0

  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\qorv.cfg"
  Delete "$INSTDIR\uplog.txt"
  Delete "$INSTDIR\update.zip"
  Delete "$INSTDIR\up.zip"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\translations"
  Delete "$INSTDIR\data\Provinces.xml"
  Delete "$INSTDIR\data\Cities.xml"

  ; The collected sellers stay unless the user asks otherwise.
  StrCpy $1 0
  ${If} ${Silent}
    ${GetParameters} $2
    ClearErrors
    ${GetOptions} $2 "/REMOVEDATA" $3
    ${IfNot} ${Errors}
      StrCpy $1 1
    ${EndIf}
  ${Else}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "是否同时删除采集到的数据（data\vx.db）？" IDNO keep
    StrCpy $1 1
    keep:
  ${EndIf}
  ${If} $1 == 1
    Delete "$INSTDIR\data\vx.db"
    Delete "$INSTDIR\data\vx.db-journal"
  ${EndIf}
  RMDir "$INSTDIR\data"
  RMDir "$INSTDIR"

  Delete "$DESKTOP\${APP}.lnk"
  Delete "$SMPROGRAMS\${APP}\${APP}.lnk"
  Delete "$SMPROGRAMS\${APP}\卸载 ${APP}.lnk"
  RMDir "$SMPROGRAMS\${APP}"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
