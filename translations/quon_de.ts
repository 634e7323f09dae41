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
        <source>The audio layer answered %1.</source>
        <translation>Die Audioschicht meldete %1.</translation>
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
        <source>Recording</source>
        <translation>Aufnahme</translation>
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
        <source>Quon&apos;s audio-file support could not be loaded: %1</source>
        <translation>Quons Unterstützung für Audiodateien konnte nicht geladen werden: %1</translation>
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
    <name>Quon</name>
    <message>
        <source>Error code</source>
        <translation>Fehlercode</translation>
    </message>
    <message>
        <source>The file %@ couldn&apos;t be opened for writing. This shouldn&apos;t happen! Check your permissions.</source>
        <translation>Die Datei %@ konnte nicht zum Schreiben geöffnet werden. Das sollte nicht passieren! Prüfen Sie Ihre Zugriffsrechte.</translation>
    </message>
    <message>
        <source>couldn&apos;t open temp file for writing!</source>
        <translation>Die temporäre Datei konnte nicht zum Schreiben geöffnet werden!</translation>
    </message>
    <message>
        <source>no queue on record!</source>
        <translation>Keine Audio-Warteschlange für die Aufnahme!</translation>
    </message>
    <message>
        <source>this shouldn&apos;t happen. contact </source>
        <translation>Das sollte nicht passieren. Bitte wenden Sie sich an </translation>
    </message>
    <message>
        <source>!</source>
        <translation>.</translation>
    </message>
    <message>
        <source>File Format Error</source>
        <translation>Dateiformatfehler</translation>
    </message>
    <message>
        <source>The file is of an unsupported format.</source>
        <translation>Die Datei hat ein nicht unterstütztes Format.</translation>
    </message>
    <message>
        <source>Core Audio returned the error: %s (%s)</source>
        <translation>Core Audio meldete den Fehler: %s (%s)</translation>
    </message>
    <message>
        <source>Core Audio Error</source>
        <translation>Core-Audio-Fehler</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>%1 is cut off: it holds %2 of %3 bytes</source>
        <translation>%1 ist abgeschnitten: Die Datei enthält %2 von %3 Bytes</translation>
    </message>
</context>
</TS>
