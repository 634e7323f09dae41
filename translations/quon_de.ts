<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>DNRecorderWindow</name>
    <message>
        <source>Go to Start</source>
        <translation>Zum Anfang</translation>
    </message>
    <message>
        <source>Go to End</source>
        <translation>Zum Ende</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Input and output level</source>
        <translation>Eingangs- und Ausgangspegel</translation>
    </message>
    <message>
        <source>Show or hide the spectrum</source>
        <translation>Spektrum ein- oder ausblenden</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>&amp;Transport</source>
        <translation>&amp;Steuerung</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>&amp;Window</source>
        <translation>&amp;Fenster</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;Open…</source>
        <translation>&amp;Öffnen…</translation>
    </message>
    <message>
        <source>Ctrl+O</source>
        <translation>Ctrl+O</translation>
    </message>
    <message>
        <source>&amp;Import…</source>
        <translation>&amp;Importieren…</translation>
    </message>
    <message>
        <source>Ctrl+I</source>
        <translation>Ctrl+I</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Speichern</translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation>Ctrl+S</translation>
    </message>
    <message>
        <source>Save &amp;As…</source>
        <translation>Speichern &amp;unter…</translation>
    </message>
    <message>
        <source>Ctrl+Shift+S</source>
        <translation>Ctrl+Shift+S</translation>
    </message>
    <message>
        <source>&amp;Export Waveform as PNG…</source>
        <translation>Wellenform als PNG &amp;exportieren…</translation>
    </message>
    <message>
        <source>Remove &amp;Before Marker</source>
        <translation>&amp;Vor der Marke entfernen</translation>
    </message>
    <message>
        <source>Remove A&amp;fter Marker</source>
        <translation>&amp;Nach der Marke entfernen</translation>
    </message>
    <message>
        <source>&amp;New Window</source>
        <translation>&amp;Neues Fenster</translation>
    </message>
    <message>
        <source>Ctrl+N</source>
        <translation>Ctrl+N</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>S&amp;chließen</translation>
    </message>
    <message>
        <source>Ctrl+W</source>
        <translation>Ctrl+W</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation>Ctrl+Q</translation>
    </message>
    <message>
        <source>&amp;Undo</source>
        <translation>&amp;Rückgängig</translation>
    </message>
    <message>
        <source>Ctrl+Z</source>
        <translation>Ctrl+Z</translation>
    </message>
    <message>
        <source>&amp;Redo</source>
        <translation>&amp;Wiederholen</translation>
    </message>
    <message>
        <source>Ctrl+Shift+Z</source>
        <translation>Ctrl+Shift+Z</translation>
    </message>
    <message>
        <source>Re&amp;verse Audio</source>
        <translation>Audio &amp;umkehren</translation>
    </message>
    <message>
        <source>&amp;Record	R</source>
        <translation>&amp;Aufnahme	R</translation>
    </message>
    <message>
        <source>&amp;Play / Pause	Space</source>
        <translation>&amp;Wiedergabe / Pause	Leertaste</translation>
    </message>
    <message>
        <source>P&amp;ause</source>
        <translation>&amp;Pause</translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <translation>&amp;Stopp</translation>
    </message>
    <message>
        <source>Go to &amp;Start	Return</source>
        <translation>Zum A&amp;nfang	Eingabetaste</translation>
    </message>
    <message>
        <source>Go to &amp;End</source>
        <translation>Zum &amp;Ende</translation>
    </message>
    <message>
        <source>Show S&amp;pectrum</source>
        <translation>S&amp;pektrum anzeigen</translation>
    </message>
    <message>
        <source>&amp;Debug Console</source>
        <translation>&amp;Debug-Konsole</translation>
    </message>
    <message>
        <source>Quon &amp;Help</source>
        <translation>Quon-&amp;Hilfe</translation>
    </message>
    <message>
        <source>Quon &amp;Website</source>
        <translation>Quon-&amp;Website</translation>
    </message>
    <message>
        <source>&amp;Contact Support</source>
        <translation>&amp;Support kontaktieren</translation>
    </message>
    <message>
        <source>&amp;Input</source>
        <translation>E&amp;ingang</translation>
    </message>
</context>
<context>
    <name>DWRecorderWindowController</name>
    <message>
        <source>Remove After Marker</source>
        <translation>Nach der Marke entfernen</translation>
    </message>
    <message>
        <source>Remove Before Marker</source>
        <translation>Vor der Marke entfernen</translation>
    </message>
    <message>
        <source>Reverse Audio</source>
        <translation>Audio umkehren</translation>
    </message>
    <message>
        <source>Audio files (%1)</source>
        <translation>Audiodateien (%1)</translation>
    </message>
    <message>
        <source>The file does not exist.</source>
        <translation>Die Datei existiert nicht.</translation>
    </message>
    <message>
        <source>The folder does not exist.</source>
        <translation>Der Ordner existiert nicht.</translation>
    </message>
    <message>
        <source>It is a folder, not an audio file.</source>
        <translation>Das ist ein Ordner, keine Audiodatei.</translation>
    </message>
    <message>
        <source>It holds no audio.</source>
        <translation>Die Datei enthält keine Audiodaten.</translation>
    </message>
    <message>
        <source>You do not have permission to read or change this file or folder.</source>
        <translation>Sie haben keine Berechtigung, diese Datei oder diesen Ordner zu lesen oder zu ändern.</translation>
    </message>
    <message>
        <source>There is not enough space left on the disk.</source>
        <translation>Auf dem Datenträger ist nicht mehr genügend Platz frei.</translation>
    </message>
    <message>
        <source>The system could not read or write the data.</source>
        <translation>Das System konnte die Daten nicht lesen oder schreiben.</translation>
    </message>
    <message>
        <source>There is not enough memory.</source>
        <translation>Es ist nicht genügend Arbeitsspeicher frei.</translation>
    </message>
    <message>
        <source>It is not an audio file of a type Quon can read, or it is damaged.</source>
        <translation>Die Datei ist keine Audiodatei in einem Format, das Quon lesen kann, oder sie ist beschädigt.</translation>
    </message>
    <message>
        <source>Unnamed</source>
        <translation>Unbenannt</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Import File</source>
        <translation>Datei importieren</translation>
    </message>
    <message>
        <source>“%1” could not be imported.</source>
        <translation>„%1“ konnte nicht importiert werden.</translation>
    </message>
    <message>
        <source>“%1” could not be opened.</source>
        <translation>„%1“ konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>“%1” could be read only in part.</source>
        <translation>„%1“ konnte nur teilweise gelesen werden.</translation>
    </message>
    <message>
        <source>The first %1 seconds have been loaded.</source>
        <translation>Die ersten %L1 Sekunden wurden geladen.</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>Speichern unter</translation>
    </message>
    <message>
        <source>WAV audio (*.wav)</source>
        <translation>WAV-Audio (*.wav)</translation>
    </message>
    <message>
        <source>AIFF audio (*.aiff *.aif)</source>
        <translation>AIFF-Audio (*.aiff *.aif)</translation>
    </message>
    <message>
        <source>CAF audio (*.caf)</source>
        <translation>CAF-Audio (*.caf)</translation>
    </message>
    <message>
        <source>M4A audio, AAC (*.m4a)</source>
        <translation>M4A-Audio, AAC (*.m4a)</translation>
    </message>
    <message>
        <source>“%1” already exists. Do you want to replace it?</source>
        <translation>„%1“ ist bereits vorhanden. Möchten Sie die Datei ersetzen?</translation>
    </message>
    <message>
        <source>“%1” could not be saved.</source>
        <translation>„%1“ konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>The recording has not been changed.</source>
        <translation>Die Aufnahme ist unverändert.</translation>
    </message>
    <message>
        <source>Export Waveform</source>
        <translation>Wellenform exportieren</translation>
    </message>
    <message>
        <source>PNG image (*.png)</source>
        <translation>PNG-Bild (*.png)</translation>
    </message>
    <message>
        <source>Waveform</source>
        <translation>Wellenform</translation>
    </message>
    <message>
        <source>The waveform picture “%1” could not be saved.</source>
        <translation>Das Wellenformbild „%1“ konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>Quon</source>
        <translation>Quon</translation>
    </message>
    <message>
        <source>%1 - %2</source>
        <translation>%1 - %2</translation>
    </message>
    <message>
        <source>Do you want to save the recording before closing the window?</source>
        <translation>Möchten Sie die Aufnahme speichern, bevor das Fenster geschlossen wird?</translation>
    </message>
    <message>
        <source>If you don&apos;t save, the recording will be lost.</source>
        <translation>Wenn Sie nicht speichern, geht die Aufnahme verloren.</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Speichern</translation>
    </message>
    <message>
        <source>&amp;Don&apos;t Save</source>
        <translation>&amp;Nicht speichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>Recording of %1</source>
        <translation>Aufnahme vom %1</translation>
    </message>
    <message>
        <source>“%1” could not be imported completely: its audio could not be written to the folder “%2”.</source>
        <translation>„%1“ konnte nicht vollständig importiert werden: Die Audiodaten konnten nicht in den Ordner „%2“ geschrieben werden.</translation>
    </message>
    <message>
        <source>“%1” could not be opened completely: its audio could not be written to the folder “%2”.</source>
        <translation>„%1“ konnte nicht vollständig geöffnet werden: Die Audiodaten konnten nicht in den Ordner „%2“ geschrieben werden.</translation>
    </message>
    <message>
        <source>Nothing of it has been loaded.</source>
        <translation>Nichts davon wurde geladen.</translation>
    </message>
    <message>
        <source>Part of the recording could not be read back from the folder “%1”.</source>
        <translation>Ein Teil der Aufnahme konnte nicht aus dem Ordner „%1“ zurückgelesen werden.</translation>
    </message>
    <message>
        <source>No space left on device.</source>
        <translation>Auf dem Gerät ist kein Speicherplatz mehr frei.</translation>
    </message>
    <message>
        <source>Disk quota exceeded.</source>
        <translation>Der zugewiesene Plattenplatz (Quota) ist überschritten.</translation>
    </message>
    <message>
        <source>Read-only file system.</source>
        <translation>Das Dateisystem ist nur lesbar.</translation>
    </message>
    <message>
        <source>Input/output error.</source>
        <translation>Eingabe-/Ausgabefehler.</translation>
    </message>
    <message>
        <source>File too large.</source>
        <translation>Die Datei ist zu groß.</translation>
    </message>
    <message>
        <source>Permission denied.</source>
        <translation>Keine Berechtigung.</translation>
    </message>
    <message>
        <source>Recording has been paused: the take could not be written to the folder “%1”.</source>
        <translation>Die Aufnahme wurde angehalten: Sie konnte nicht in den Ordner „%1“ geschrieben werden.</translation>
    </message>
    <message>
        <source>Everything recorded until then has been kept.</source>
        <translation>Alles bis dahin Aufgenommene ist erhalten.</translation>
    </message>
    <message>
        <source>Quon&apos;s audio-file support could not be loaded: %1 Install the Quon package again.</source>
        <translation>Die Audiodatei-Unterstützung von Quon konnte nicht geladen werden: %1 Installieren Sie das Quon-Paket erneut.</translation>
    </message>
    <message>
        <source>Something went wrong while reading or writing the file. Try again; if it happens again, the Debug Console in the Window menu holds the details for a report.</source>
        <translation>Beim Lesen oder Schreiben der Datei ist etwas schiefgegangen. Versuchen Sie es erneut; geschieht es wieder, enthält die Debug-Konsole im Menü „Fenster“ die Einzelheiten für eine Meldung.</translation>
    </message>
    <message>
        <source>Quon cannot keep recordings safe from a crash.</source>
        <translation>Quon kann Aufnahmen nicht vor einem Absturz schützen.</translation>
    </message>
    <message>
        <source>Quon could not create its folder for takes, “%1”: %2 Recording works, but a crash would lose what has not been saved. Check that you may write to this folder (its owner and permissions), then open a new window.</source>
        <translation>Quon konnte seinen Ordner für Aufnahmen, „%1“, nicht anlegen: %2 Aufnehmen ist möglich, aber bei einem Absturz geht verloren, was nicht gespeichert wurde. Prüfen Sie, ob Sie in diesen Ordner schreiben dürfen (Eigentümer und Berechtigungen), und öffnen Sie dann ein neues Fenster.</translation>
    </message>
    <message>
        <source>Record from %1</source>
        <translation>Aufnehmen von %1</translation>
    </message>
</context>
<context>
    <name>DovanAppDelegate</name>
    <message>
        <source>Debug Console</source>
        <translation>Debug-Konsole</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>https://quon-recorder.org/help</source>
        <translation>https://quon-recorder.org/help</translation>
    </message>
    <message>
        <source>https://quon-recorder.org</source>
        <translation>https://quon-recorder.org</translation>
    </message>
    <message>
        <source>mailto:support@quon-recorder.org?subject=Quon%20support</source>
        <translation>mailto:support@quon-recorder.org?subject=Quon%20support</translation>
    </message>
    <message>
        <source>Quon ended without closing its window. One recording that was not saved can be recovered.</source>
        <translation>Quon wurde beendet, ohne sein Fenster zu schließen. Eine Aufnahme, die nicht gesichert wurde, kann wiederhergestellt werden.</translation>
    </message>
    <message>
        <source>Quon ended without closing its windows. %1 recordings that were not saved can be recovered.</source>
        <translation>Quon wurde beendet, ohne seine Fenster zu schließen. %1 Aufnahmen, die nicht gesichert wurden, können wiederhergestellt werden.</translation>
    </message>
    <message>
        <source>Recover opens each recording in a window of its own, Later keeps them for the next start, Discard deletes them.</source>
        <translation>„Wiederherstellen“ öffnet jede Aufnahme in einem eigenen Fenster, „Später“ behält sie für den nächsten Start, „Verwerfen“ löscht sie.</translation>
    </message>
    <message>
        <source>&amp;Recover</source>
        <translation>&amp;Wiederherstellen</translation>
    </message>
    <message>
        <source>&amp;Discard</source>
        <translation>&amp;Verwerfen</translation>
    </message>
    <message>
        <source>&amp;Later</source>
        <translation>&amp;Später</translation>
    </message>
    <message>
        <source>A recording could not be recovered.</source>
        <translation>Eine Aufnahme konnte nicht wiederhergestellt werden.</translation>
    </message>
    <message>
        <source>Its files are kept as they are and offered again at the next start:
%1</source>
        <translation>Ihre Dateien bleiben unverändert erhalten und werden beim nächsten Start wieder angeboten:
%1</translation>
    </message>
</context>
<context>
    <name>QVCommandLine</name>
    <message>
        <source>Records and edits audio.</source>
        <translation>Nimmt Audio auf und bearbeitet es.</translation>
    </message>
    <message>
        <source>Wait for the session bus&apos;s requests.</source>
        <translation>Auf die Anfragen des Sitzungsbusses warten.</translation>
    </message>
    <message>
        <source>Audio files to open, each in a window of its own.</source>
        <translation>Zu öffnende Audiodateien, jede in einem eigenen Fenster.</translation>
    </message>
</context>
<context>
    <name>QVInputMenu</name>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Default (%1)</source>
        <translation>Standard (%1)</translation>
    </message>
    <message>
        <source>Desktop sound: %1</source>
        <translation>Ton des Desktops: %1</translation>
    </message>
</context>
<context>
    <name>QVRecentFilesMenu</name>
    <message>
        <source>Open &amp;Recent</source>
        <translation>&amp;Zuletzt verwendet</translation>
    </message>
    <message>
        <source>No Recent Files</source>
        <translation>Keine zuletzt verwendeten Dateien</translation>
    </message>
    <message>
        <source>&amp;Clear Menu</source>
        <translation>Menü &amp;leeren</translation>
    </message>
</context>
<context>
    <name>QVSaveLocation</name>
    <message>
        <source>Recording %1</source>
        <translation>Aufnahme %1</translation>
    </message>
</context>
<context>
    <name>QVShortFileAlert</name>
    <message>
        <source>The file “%1” ends early: only %2 of %3 could be read.</source>
        <translation>Die Datei „%1“ endet vorzeitig: Nur %2 von %3 konnten gelesen werden.</translation>
    </message>
    <message>
        <source>The part that could be read has been imported.</source>
        <translation>Der lesbare Teil wurde importiert.</translation>
    </message>
    <message>
        <source>The part that could be read has been opened.</source>
        <translation>Der lesbare Teil wurde geöffnet.</translation>
    </message>
</context>
<context>
    <name>QVUndoManager</name>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Undo %1</source>
        <translation>Rückgängig: %1</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Redo %1</source>
        <translation>Wiederholen: %1</translation>
    </message>
</context>
<context>
    <name>QVViewAccessibility</name>
    <message>
        <source>Waveform</source>
        <translation>Wellenform</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Level meter</source>
        <translation>Pegelanzeige</translation>
    </message>
</context>
<context>
    <name>Quon</name>
    <message>
        <source>Error code</source>
        <translation>Fehlercode</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>%1 is cut off: it holds %2 of %3 bytes</source>
        <translation>%1 ist abgeschnitten: Die Datei enthält %2 von %3 Bytes</translation>
    </message>
    <message>
        <source>The connection to the sound server is not ready. Close this window and open a new one; if this happens again, write to %1.</source>
        <translation>Die Verbindung zum Soundserver ist nicht bereit. Schließen Sie dieses Fenster und öffnen Sie ein neues; geschieht das wieder, schreiben Sie an %1.</translation>
    </message>
    <message>
        <source>Quon cannot record now.</source>
        <translation>Quon kann jetzt nicht aufnehmen.</translation>
    </message>
    <message>
        <source>Quon cannot read or write the audio file.</source>
        <translation>Quon kann die Audiodatei nicht lesen oder schreiben.</translation>
    </message>
    <message>
        <source>The file or its folder does not exist. Check the name and choose the file again.</source>
        <translation>Die Datei oder ihr Ordner existiert nicht. Prüfen Sie den Namen und wählen Sie die Datei erneut.</translation>
    </message>
    <message>
        <source>You do not have permission to read or change this file or folder. Choose another folder, or change the permissions in the file manager.</source>
        <translation>Sie haben keine Berechtigung, diese Datei oder diesen Ordner zu lesen oder zu ändern. Wählen Sie einen anderen Ordner oder ändern Sie die Berechtigungen in der Dateiverwaltung.</translation>
    </message>
    <message>
        <source>There is not enough space left on the disk. Free some space, then try again.</source>
        <translation>Auf dem Datenträger ist nicht mehr genügend Platz frei. Geben Sie Platz frei und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>The system could not read or write the data. The disk may be failing or was removed; try another folder.</source>
        <translation>Das System konnte die Daten nicht lesen oder schreiben. Der Datenträger ist vielleicht defekt oder wurde entfernt; versuchen Sie einen anderen Ordner.</translation>
    </message>
    <message>
        <source>There is not enough memory. Close other programs, then try again.</source>
        <translation>Es ist nicht genügend Arbeitsspeicher frei. Schließen Sie andere Programme und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>Quon&apos;s audio-file support could not be loaded.</source>
        <translation>Die Audiodatei-Unterstützung von Quon konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>Opening and saving audio files need the module that came with Quon: %1 Install the Quon package again.</source>
        <translation>Zum Öffnen und Speichern von Audiodateien wird das Modul benötigt, das mit Quon geliefert wurde: %1 Installieren Sie das Quon-Paket erneut.</translation>
    </message>
    <message>
        <source>It is not an audio file of a type Quon can read, or it is damaged.</source>
        <translation>Die Datei ist keine Audiodatei in einem Format, das Quon lesen kann, oder sie ist beschädigt.</translation>
    </message>
    <message>
        <source>Recording and playback need PipeWire or PulseAudio running in this session. Start the sound server (or log out and in again), then press Record or Play.</source>
        <translation>Aufnahme und Wiedergabe brauchen PipeWire oder PulseAudio, das in dieser Sitzung läuft. Starten Sie den Soundserver (oder melden Sie sich ab und wieder an) und drücken Sie dann Aufnahme oder Wiedergabe.</translation>
    </message>
    <message>
        <source>The sound server library said: %1</source>
        <translation>Die Soundserver-Bibliothek meldete: %1</translation>
    </message>
    <message>
        <source>Quon cannot reach the sound server.</source>
        <translation>Quon kann den Soundserver nicht erreichen.</translation>
    </message>
    <message>
        <source>The sound server has stopped.</source>
        <translation>Der Soundserver wurde beendet.</translation>
    </message>
    <message>
        <source>PipeWire or PulseAudio went away while Quon was recording. Everything recorded until then has been kept. Start the sound server again, then press Record to go on.</source>
        <translation>PipeWire oder PulseAudio wurde beendet, während Quon aufnahm. Alles bis dahin Aufgenommene ist erhalten. Starten Sie den Soundserver erneut und drücken Sie dann Aufnahme, um fortzufahren.</translation>
    </message>
    <message>
        <source>PipeWire or PulseAudio went away while Quon was playing. The recording has not been changed. Start the sound server again, then press Play.</source>
        <translation>PipeWire oder PulseAudio wurde beendet, während Quon abspielte. Die Aufnahme ist unverändert. Starten Sie den Soundserver erneut und drücken Sie dann Wiedergabe.</translation>
    </message>
    <message>
        <source>PipeWire or PulseAudio went away. Everything recorded has been kept. Start the sound server again, then press Record or Play.</source>
        <translation>PipeWire oder PulseAudio wurde beendet. Alles Aufgenommene ist erhalten. Starten Sie den Soundserver erneut und drücken Sie dann Aufnahme oder Wiedergabe.</translation>
    </message>
    <message>
        <source>Quon cannot use an output device.</source>
        <translation>Quon kann kein Ausgabegerät verwenden.</translation>
    </message>
    <message>
        <source>The sound server offers no speakers or headphones to play to, or the device is busy or refused to open. Connect an output device or choose another one in the desktop&apos;s sound settings, then press Play again.</source>
        <translation>Der Soundserver bietet keine Lautsprecher oder Kopfhörer zur Wiedergabe an, oder das Gerät ist belegt oder ließ sich nicht öffnen. Schließen Sie ein Ausgabegerät an oder wählen Sie in den Klangeinstellungen der Arbeitsumgebung ein anderes und drücken Sie dann erneut Wiedergabe.</translation>
    </message>
    <message>
        <source>Quon cannot use an input device.</source>
        <translation>Quon kann kein Eingabegerät verwenden.</translation>
    </message>
    <message>
        <source>The sound server offers no microphone or other input to record from, or the device is busy or refused to open. Connect an input device or choose another one in the desktop&apos;s sound settings, close other programs that hold it, then press Record again.</source>
        <translation>Der Soundserver bietet kein Mikrofon und keinen anderen Eingang zur Aufnahme an, oder das Gerät ist belegt oder ließ sich nicht öffnen. Schließen Sie ein Eingabegerät an oder wählen Sie in den Klangeinstellungen der Arbeitsumgebung ein anderes, schließen Sie andere Programme, die es belegen, und drücken Sie dann erneut Aufnahme.</translation>
    </message>
    <message>
        <source>The input device stopped sending sound.</source>
        <translation>Das Eingabegerät liefert keinen Ton mehr.</translation>
    </message>
    <message>
        <source>The sound server stopped delivering audio from the input device; it may have been unplugged or suspended. Everything recorded until then has been kept. Check the device in the desktop&apos;s sound settings, then press Record again.</source>
        <translation>Der Soundserver liefert keine Audiodaten mehr vom Eingabegerät; es wurde vielleicht abgezogen oder in den Ruhezustand versetzt. Alles bis dahin Aufgenommene ist erhalten. Prüfen Sie das Gerät in den Klangeinstellungen der Arbeitsumgebung und drücken Sie dann erneut Aufnahme.</translation>
    </message>
    <message>
        <source>The sound server does not answer.</source>
        <translation>Der Soundserver antwortet nicht.</translation>
    </message>
    <message>
        <source>PipeWire or PulseAudio took too long to answer Quon; it may be stuck. Restart the sound server (or log out and in again), then try again.</source>
        <translation>PipeWire oder PulseAudio hat Quon zu lange nicht geantwortet; vielleicht hängt es. Starten Sie den Soundserver neu (oder melden Sie sich ab und wieder an) und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>Quon cannot start recording or playback.</source>
        <translation>Quon kann Aufnahme oder Wiedergabe nicht starten.</translation>
    </message>
    <message>
        <source>The system refused Quon the memory or threads it needs. Close other programs, then try again.</source>
        <translation>Das System verweigert Quon den nötigen Arbeitsspeicher oder die nötigen Threads. Schließen Sie andere Programme und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>The sound server refused Quon&apos;s audio format.</source>
        <translation>Der Soundserver lehnt das Audioformat von Quon ab.</translation>
    </message>
    <message>
        <source>Quon records and plays 44.1 kHz stereo audio, which the sound server did not accept. Check the sound server&apos;s settings, then try again.</source>
        <translation>Quon nimmt Stereo-Audio mit 44,1 kHz auf und gibt es wieder; der Soundserver hat das nicht angenommen. Prüfen Sie die Einstellungen des Soundservers und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>Recording failed.</source>
        <translation>Die Aufnahme ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Playback failed.</source>
        <translation>Die Wiedergabe ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Recording or playback failed.</source>
        <translation>Aufnahme oder Wiedergabe ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Something went wrong between Quon and the sound server. Try again; if it happens again, the Debug Console in the Window menu holds the details for a report.</source>
        <translation>Zwischen Quon und dem Soundserver ist etwas schiefgegangen. Versuchen Sie es erneut; geschieht es wieder, enthält die Debug-Konsole im Menü „Fenster“ die Einzelheiten für eine Meldung.</translation>
    </message>
    <message>
        <source>Quon could not create a file in the folder “%1”: %2 Check that the folder exists and that you may write to it (the TMPDIR variable names it), then open a new window.</source>
        <translation>Quon konnte im Ordner „%1“ keine Datei anlegen: %2 Prüfen Sie, ob der Ordner existiert und ob Sie hineinschreiben dürfen (die Variable TMPDIR nennt ihn), und öffnen Sie dann ein neues Fenster.</translation>
    </message>
    <message>
        <source>Quon cannot make a file for the recording.</source>
        <translation>Quon kann keine Datei für die Aufnahme anlegen.</translation>
    </message>
    <message>
        <source>The input device “%1” is gone.</source>
        <translation>Das Eingabegerät „%1“ ist nicht mehr da.</translation>
    </message>
    <message>
        <source>It was unplugged or removed while Quon was recording from it. Everything recorded until then has been kept. Press Record to go on from the default input device, or choose another one in Transport ▸ Input.</source>
        <translation>Es wurde getrennt oder entfernt, während Quon davon aufnahm. Alles bis dahin Aufgenommene ist erhalten. Drücken Sie Aufnahme, um vom Standard-Eingabegerät weiter aufzunehmen, oder wählen Sie ein anderes unter Steuerung ▸ Eingang.</translation>
    </message>
</context>
</TS>
