#pragma once
// The toolkit's failed checks in the desktop program: written to the engine
// log (standard error while there is none), once for each place (file and
// line), and the program goes on; none becomes a dialog or stops the process.
void LogToolkitAssertions();
