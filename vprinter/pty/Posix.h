// The pty printer's dealings with the system: the pseudo-terminal, the link, the control
// socket, the pid file, going to the background. Each says on stderr why it failed.
#pragma once

#include <cstdint>
#include <string>

namespace vp {

int64_t NowUs();  // monotonic
void SetNonBlocking(int fd);
// The master side of a fresh pty, raw and non-blocking, its slave's path in slave; -1 with a
// message on failure.
int OpenPty(std::string& slave);
// link made a symlink to slave (replacing a symlink there, never anything else).
bool MakeLink(const std::string& link, const std::string& slave);
// A listening Unix socket at path (replacing a socket there, never anything else), or -1.
int OpenControlSocket(const std::string& path);
bool WritePidFile(const std::string& path);
// The whole text, waiting up to a second at a time for a slow reader.
void WriteAll(int fd, const std::string& text);
// True when the symlink or file at path still holds content: a printer started in our place
// may have taken it over, and then it stays.
bool StillOurs(const std::string& path, const std::string& content);

// --detach: in the foreground, forks and returns in the background process; the foreground
// waits for AnnounceReady (and exits 0) or for the printer to give up (and exits with it).
void Detach();
// Everything is in place: the pty's path goes out, and a detached printer lets its command go.
void AnnounceReady(const std::string& slave);

}  // namespace vp
