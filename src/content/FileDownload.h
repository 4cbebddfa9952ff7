#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>

#include "content/ContentFile.h"
#include "content/FileTransfer.h"

namespace qvl::content {

// The client's TCP download of a server's content files: a worker thread connects to the
// server's file transfer, asks for the wanted files with the ticket, and receives, unpacks,
// checks and writes each one under "Downloads/". The owner (main thread) takes the written ids
// and the messages to log; the thread itself never logs and never touches ContentFiles.
class FileDownload {
public:
    struct Wanted {
        ContentFile file;
        std::string localPath; // "Downloads/" and the offered path's normal form
    };

    // Starts the thread at once.
    FileDownload(ENetAddress address, std::string ticket, std::vector<Wanted> wanted);
    // Stops the thread (within about 100 ms, longer only while a file is unpacked or written)
    // and waits for it.
    ~FileDownload();
    FileDownload(FileDownload const&) = delete;
    FileDownload& operator=(FileDownload const&) = delete;

    // Set as the thread's very last step: read it before taking the lists and nothing is missed.
    bool isFinished() const { return finished.load(); }
    // Bytes of the wanted files received so far, as the thread estimates it.
    uint64_t getProgress() const { return progress.load(); }
    std::vector<uint16_t> takeWritten();
    std::vector<std::string> takeProblems();

private:
    void run();
    void problem(std::string text);
    // Receives, checks and writes one file; false when the rest cannot follow.
    bool receiveFile(ENetSocket socket, Wanted const& file, uint64_t& base);

    ENetAddress address;
    std::string ticket;
    std::vector<Wanted> wanted;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::atomic<uint64_t> progress{0};
    std::mutex mutex;
    std::vector<uint16_t> written;
    std::vector<std::string> problems;
};

} // namespace qvl::content
