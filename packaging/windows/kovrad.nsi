; The Windows installer of the driver, its tools and the kovrad service, one per bitness.
; windows-installer.cmake builds it:
;   makensis -DBITS=32|64 -DVERSION=1.01 -DSTAGE=<installed build> -DCONFIG=<config.nsh>
;            -DOUTFILE=<installer.exe> kovrad.nsi
;
; Silent install: kovrad-setup.exe /S [/PORT=COM3] [/LISTEN=127.0.0.1:8631]
; (the settings go into the configuration on the first install only; without a port the
; service is registered but not started until a printer is in kovrad.json).
Unicode true
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
!include nsDialogs.nsh
!include x64.nsh
${StrStr}
${UnStrStr}

!define SERVICE "kovrad"
!define ACCOUNT "NT SERVICE\kovrad"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kovrad"

Name "KOVRA-T5 driver and print service ${VERSION} (${BITS}-bit)"
OutFile "${OUTFILE}"
!if ${BITS} == 64
InstallDir "$PROGRAMFILES64\KOVRA-T5"
!else
InstallDir "$PROGRAMFILES\KOVRA-T5"
!endif
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

Var Data     ; %ProgramData%\kovrad: configuration, journal, logs
Var Port
Var Listen
Var Upgrade  ; the service was there before
Var FirstConfig
Var PortField
Var ListenField

Page directory
Page custom SettingsPage SettingsLeave
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Runs a command, waits for it and logs it with its exit code in install.log; $0 the exit
; code, $1 what it printed.
!macro Run command
  nsExec::ExecToStack `${command}`
  Pop $0
  Pop $1
  DetailPrint `${command} = $0`
  FileOpen $9 "$Data\install.log" a
  FileSeek $9 0 END
  FileWrite $9 `> ${command}$\r$\nexit $0$\r$\n`
  FileClose $9
!macroend

!macro Note text
  DetailPrint `${text}`
  FileOpen $9 "$Data\install.log" a
  FileSeek $9 0 END
  FileWrite $9 `${text}$\r$\n`
  FileClose $9
!macroend

; Stops the service and waits until the Service Control Manager says it stopped (bounded:
; 60 s), then until its program can be replaced (another 10 s): a document being printed is
; finished and journaled first, which takes a moment.
; ${out} = what follows ${what} in ${text}, or "" (StrFunc names its uninstaller's copy apart)
!macro Find un out text what
  !if "${un}" == "un."
    ${UnStrStr} ${out} ${text} ${what}
  !else
    ${StrStr} ${out} ${text} ${what}
  !endif
!macroend

!macro StopService un
Function ${un}StopService
  nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE}'
  Pop $0
  Pop $1
  !insertmacro Find "${un}" $2 $1 "SERVICE_NAME"
  ${If} $2 == ""
    Return
  ${EndIf}
  !insertmacro Run '"$SYSDIR\sc.exe" stop ${SERVICE}'
  StrCpy $3 0
  ${Do}
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE}'
    Pop $0
    Pop $1
    !insertmacro Find "${un}" $2 $1 "STOPPED"
    ${IfThen} $2 != "" ${|} ${ExitDo} ${|}
    !insertmacro Find "${un}" $2 $1 "SERVICE_NAME"
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    IntOp $3 $3 + 1
    ${If} $3 > 120
      !insertmacro Note "the service did not stop within 60 s"
      ${ExitDo}
    ${EndIf}
    Sleep 500
  ${Loop}
  StrCpy $3 0
  ${Do}
    ClearErrors
    FileOpen $4 "$INSTDIR\kovrad.exe" a
    ${IfNot} ${Errors}
      FileClose $4
      ${ExitDo}
    ${EndIf}
    IntOp $3 $3 + 1
    ${IfThen} $3 > 20 ${|} ${ExitDo} ${|}
    Sleep 500
  ${Loop}
FunctionEnd
!macroend
!insertmacro StopService ""
!insertmacro StopService "un."

; A setting goes into JSON as it is: only the characters of a port name or an address.
Function CheckSetting
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $3 0
  StrLen $2 $0
  ${If} $2 == 0
  ${OrIf} $2 > 64
    StrCpy $3 1
  ${EndIf}
  ${DoWhile} $2 > 0
    IntOp $2 $2 - 1
    StrCpy $1 $0 1 $2
    ${If} $1 == "."
    ${OrIf} $1 == ":"
    ${OrIf} $1 == "-"
    ${OrIf} $1 == "_"
    ${OrIf} $1 == "["
    ${OrIf} $1 == "]"
      ${Continue}
    ${EndIf}
    ${If} $1 S>= "0"
    ${AndIf} $1 S<= "9"
      ${Continue}
    ${EndIf}
    ${If} $1 S>= "a"
    ${AndIf} $1 S<= "z"
      ${Continue}
    ${EndIf}
    ${If} $1 S>= "A"
    ${AndIf} $1 S<= "Z"
      ${Continue}
    ${EndIf}
    StrCpy $3 1
  ${Loop}
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function .onInit
!if ${BITS} == 64
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "This installer is for 64-bit Windows; take the 32-bit one." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
!endif
  SetShellVarContext all
  StrCpy $Data "$APPDATA\kovrad"
  ${GetParameters} $R0
  ${GetOptions} $R0 "/PORT=" $Port
  ${GetOptions} $R0 "/LISTEN=" $Listen
  ${If} $Listen == ""
    StrCpy $Listen "127.0.0.1:8631"
  ${EndIf}
  ${If} $Port != ""
    Push $Port
    Call CheckSetting
    Pop $0
    ${If} $0 == 1
      MessageBox MB_ICONSTOP "/PORT=$Port is not a port name, as COM3" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
  Push $Listen
  Call CheckSetting
  Pop $0
  ${If} $0 == 1
    MessageBox MB_ICONSTOP "/LISTEN=$Listen is not HOST:PORT, as 127.0.0.1:8631" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  StrCpy $FirstConfig 1
  ${If} ${FileExists} "$Data\kovrad.json"
    StrCpy $FirstConfig 0
  ${EndIf}
FunctionEnd

; The printer's port and the address, asked only when there is no configuration yet.
Function SettingsPage
  ${If} $FirstConfig == 0
    Abort
  ${EndIf}
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "The printer's COM port (Device Manager, $\"Ports (COM && LPT)$\"), as COM3. Leave it empty to fill it in later in $Data\kovrad.json."
  Pop $0
  ${NSD_CreateText} 0 26u 60u 12u $Port
  Pop $PortField
  ${NSD_CreateLabel} 0 48u 100% 12u "The address kovrad listens on:"
  Pop $0
  ${NSD_CreateText} 0 62u 120u 12u $Listen
  Pop $ListenField
  nsDialogs::Show
FunctionEnd

Function SettingsLeave
  ${NSD_GetText} $PortField $Port
  ${NSD_GetText} $ListenField $Listen
  ${If} $Port != ""
    Push $Port
    Call CheckSetting
    Pop $0
    ${If} $0 == 1
      MessageBox MB_ICONEXCLAMATION "$Port is not a port name, as COM3"
      Abort
    ${EndIf}
  ${EndIf}
  Push $Listen
  Call CheckSetting
  Pop $0
  ${If} $0 == 1
    MessageBox MB_ICONEXCLAMATION "$Listen is not HOST:PORT, as 127.0.0.1:8631"
    Abort
  ${EndIf}
FunctionEnd

Section "Install"
  CreateDirectory "$Data\logs"
  !insertmacro Note "---- install of ${VERSION} (${BITS}-bit) into $INSTDIR"
  StrCpy $Upgrade 0
  nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE}'
  Pop $0
  Pop $1
  ${StrStr} $2 $1 "SERVICE_NAME"
  ${If} $2 != ""
    StrCpy $Upgrade 1
    Call StopService
    ; Registered again below, with this installation's path and settings.
    !insertmacro Run '"$SYSDIR\sc.exe" delete ${SERVICE}'
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${STAGE}\bin\KOVRAT5.dll"
  File "${STAGE}\bin\ufrctl.exe"
  File "${STAGE}\bin\kovrad.exe"
  File "${STAGE}\README.txt"
  SetOutPath "$INSTDIR\docs"
  File "${STAGE}\docs\*.md"
  File "${STAGE}\docs\openapi.json"
  SetOutPath "$INSTDIR\examples"
  File "${STAGE}\examples\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The service loads this copy: the driver writes its logs beside itself.
  SetOutPath "$Data\logs"
  File "${STAGE}\bin\KOVRAT5.dll"
  SetOutPath "$INSTDIR"

  ${If} $FirstConfig == 1
    FileOpen $0 "$Data\kovrad.json" w
    ${If} $Port != ""
      StrCpy $R9 '{"id": "till1", "port": "$Port", "pswReport": 0, "pswCashier": 0}'
    ${Else}
      StrCpy $R9 '// {"id": "till1", "port": "COM3", "pswReport": 0, "pswCashier": 0}'
    ${EndIf}
    !include "${CONFIG}"
    FileClose $0
    !insertmacro Note "written $Data\kovrad.json (listen $Listen, port $Port)"
  ${Else}
    !insertmacro Note "kept $Data\kovrad.json"
  ${EndIf}
  ${If} ${FileExists} "$Data\kovrad-journal.db"
    !insertmacro Note "kept $Data\kovrad-journal.db"
  ${Else}
    !insertmacro Run '"$INSTDIR\kovrad.exe" --init-journal --journal "$Data\kovrad-journal.db"'
  ${EndIf}

  !insertmacro Run '"$SYSDIR\sc.exe" create ${SERVICE} binPath= "\"$INSTDIR\kovrad.exe\" --service" start= auto DisplayName= "KOVRA-T5 print service" obj= "${ACCOUNT}"'
  !insertmacro Run '"$SYSDIR\sc.exe" description ${SERVICE} "Prints on the KOVRA-T5 fiscal printers for the programs of this till over HTTP (kovrad). Settings, journal and logs: $Data"'
  !insertmacro Run '"$SYSDIR\sc.exe" failure ${SERVICE} reset= 86400 actions= restart/5000/restart/5000/restart/60000'
  ; Administrators and the system have it all, the service may change what it keeps there
  ; but not the driver it loads, and nobody else may read the passwords or plant a DLL.
  !insertmacro Run '"$SYSDIR\icacls.exe" "$Data" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F "${ACCOUNT}:(OI)(CI)M"'
  !insertmacro Run '"$SYSDIR\icacls.exe" "$Data\logs\KOVRAT5.dll" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F "${ACCOUNT}:RX"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "KOVRA-T5 driver and print service"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "KOVRA-T5 driver developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ${If} $Upgrade == 0
  ${AndIf} $FirstConfig == 1
  ${AndIf} $Port == ""
    !insertmacro Note "no printer yet: put its port into $Data\kovrad.json, then sc start ${SERVICE}"
    MessageBox MB_ICONINFORMATION "No printer was given: put its port into $Data\kovrad.json, then start the service $\"KOVRA-T5 print service$\"." /SD IDOK
  ${Else}
    !insertmacro Run '"$SYSDIR\sc.exe" start ${SERVICE}'
  ${EndIf}
SectionEnd

Function un.onInit
!if ${BITS} == 64
  SetRegView 64
!endif
  SetShellVarContext all
  StrCpy $Data "$APPDATA\kovrad"
FunctionEnd

Section "Uninstall"
  !insertmacro Note "---- uninstall from $INSTDIR"
  Call un.StopService
  !insertmacro Run '"$SYSDIR\sc.exe" delete ${SERVICE}'
  Delete "$INSTDIR\KOVRAT5.dll"
  Delete "$INSTDIR\ufrctl.exe"
  Delete "$INSTDIR\kovrad.exe"
  Delete "$INSTDIR\README.txt"
  ; The driver's logs, when ufrctl ran from here.
  Delete "$INSTDIR\KOVRAT5(*).LOG"
  RMDir /r "$INSTDIR\docs"
  RMDir /r "$INSTDIR\examples"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  !insertmacro Note "kept $Data: the journal there is the record of the fiscal documents printed"
  MessageBox MB_ICONINFORMATION "$Data is kept: its journal is the record of the fiscal documents printed, with the configuration and the logs. Remove it yourself once it is no longer needed." /SD IDOK
SectionEnd
