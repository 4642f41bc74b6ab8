// Test relay: serves Tavrin Desktop's named pipe and forwards every connection to
// the stand-in on TCP 127.0.0.1:36523 (reached through Wine's sockets), so the
// Windows libraries talk to real keys. Installed as "Tavrin Desktop.exe" it also
// plays the application that the launcher starts.
//   tavrin_pipe_relay.exe [--background] [--port N]

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kPipeName[] = "\\\\.\\pipe\\tavrin-ksp-pipe";
const size_t kChunkSize = 65536;

// One request as the client wrote it: no terminator, it ends with its JSON text.
bool readRequest(HANDLE pipe, std::string& request) {
    std::vector<char> buffer(kChunkSize);
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr) || count == 0) {
            return false;
        }
        request.append(buffer.data(), count);
        if (nlohmann::json::accept(request)) return true;
    }
}

SOCKET connectToStandin(unsigned short port) {
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return socket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        closesocket(socket);
        return INVALID_SOCKET;
    }
    return socket;
}

bool sendAll(SOCKET socket, const std::string& bytes) {
    size_t offset = 0;
    while (offset < bytes.size()) {
        const int sent = send(socket, bytes.data() + offset, static_cast<int>(bytes.size() - offset), 0);
        if (sent <= 0) return false;
        offset += static_cast<size_t>(sent);
    }
    return true;
}

// The stand-in answers one request per connection and closes it; every byte of
// its answer goes back through the pipe.
void relayConnection(HANDLE pipe, unsigned short port) {
    std::string request;
    if (readRequest(pipe, request)) {
        const SOCKET socket = connectToStandin(port);
        if (socket == INVALID_SOCKET) {
            std::fprintf(stderr, "relay: stand-in not reachable on port %u\n", port);
        } else {
            if (sendAll(socket, request)) {
                std::vector<char> buffer(kChunkSize);
                for (;;) {
                    const int received = recv(socket, buffer.data(), static_cast<int>(buffer.size()), 0);
                    if (received <= 0) break;
                    DWORD written = 0;
                    if (!WriteFile(pipe, buffer.data(), static_cast<DWORD>(received), &written, nullptr)) break;
                }
            }
            closesocket(socket);
        }
    }
    FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned short port = 36523;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = static_cast<unsigned short>(std::atoi(argv[++i]));
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;

    for (;;) {
        const HANDLE pipe = CreateNamedPipeA(kPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                             PIPE_UNLIMITED_INSTANCES, kChunkSize, kChunkSize, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "relay: cannot create the pipe (%lu)\n", GetLastError());
            return 1;
        }
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(pipe);
            continue;
        }
        std::thread(relayConnection, pipe, port).detach();
    }
}
