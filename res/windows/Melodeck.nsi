; Installer of Norv Melodeck, built by the "installer" target:
;   makensis -DVERSION=2.0.0 -DVERSION_QUAD=2.0.0.0 -DPROGRAM=...\Melodeck.exe
;            -DHELP=...\Help.chm -DICON=...\melodeck.ico -DSOUNDFONT=...\TimGM6mb.sf2
;            -DSOUNDFONT_LICENSE=...\TimGM6mb-license.txt
;            -DFLUIDSYNTH_LICENSE=...\LICENSE -DOUTFILE=...\setup.exe
;            [-DLICENSE=...\LICENSE] Melodeck.nsi
;
; Melodeck keeps settings.set beside its program file, so it installs per user
; into a folder the user may write ($LOCALAPPDATA\Programs), needs no
; administrator, and registers its uninstaller under HKCU.
; The program is 64-bit only, and so is the installer: it then also runs
; where only 64-bit Windows programs can (Wine without its 32-bit half).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define NAME "Norv Melodeck"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvMelodeck"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "CompanyName" "Norv"
VIAddVersionKey "FileDescription" "${NAME} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 Norv"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Melodeck.exe"

!ifdef LICENSE
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!endif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Melodeck" SecMain
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=Melodeck.exe" "${PROGRAM}"
  File "/oname=Help.chm" "${HELP}"
  ; The embedded synth loads this General MIDI SoundFont (GPL-2) from beside
  ; the program; its licence goes with it.
  File "/oname=TimGM6mb.sf2" "${SOUNDFONT}"
  File "/oname=TimGM6mb-license.txt" "${SOUNDFONT_LICENSE}"
  ; The program links FluidSynth (LGPL-2.1) in.
  File "/oname=FluidSynth-license.txt" "${FLUIDSYNTH_LICENSE}"
!ifdef LICENSE
  File "/oname=LICENSE.txt" "${LICENSE}"
!endif
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\Melodeck.exe" "" "$INSTDIR\Melodeck.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Norv"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Melodeck.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$INSTDIR\Melodeck.exe"
  Delete "$INSTDIR\Help.chm"
  Delete "$INSTDIR\TimGM6mb.sf2"
  Delete "$INSTDIR\TimGM6mb-license.txt"
  Delete "$INSTDIR\FluidSynth-license.txt"
  Delete "$INSTDIR\LICENSE.txt"
  ; The settings and the remembered serial port live beside the program;
  ; they go with it.
  Delete "$INSTDIR\settings.set"
  Delete "$INSTDIR\serial-port.txt"
  Delete "$INSTDIR\Uninstall.exe"
  ; Never recursive: a folder that still holds the user's own files stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
