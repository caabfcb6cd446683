/*
 * Connects and upgrades to WebSocket in the constructor, after which call() sends a command and
 * blocks until the reply with its id arrives. Reads and writes have no time limit here, and their
 * failures throw std::runtime_error. Nothing is locked, so one thread at a time may use an object.
 */
#pragma once

// A bare DevTools protocol client for the tests' comparisons: one WebSocket
// to a page target on loopback, text frames only, commands answered in
// order of their ids. Nothing of the product is on this road.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvo::browser::host {

class CdpSocket {
 public:
  // `path` is the target's WebSocket path ("/devtools/page/<id>").
  CdpSocket(int port, const std::string& path) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    write_all("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n");
    // Read byte by byte so that the start of a first frame right behind the header is not
    // swallowed.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) head += read_exact(1);
    if (head.find(" 101 ") == std::string::npos) throw std::runtime_error("upgrade refused: " + head);
  }
  ~CdpSocket() { ::close(fd_); }
  CdpSocket(const CdpSocket&) = delete;
  CdpSocket& operator=(const CdpSocket&) = delete;

  // The result of one command; events that arrive meanwhile are skipped.
  nlohmann::json call(const std::string& method, const nlohmann::json& params) {
    // Ids start at 1, which keeps 0 free to stand for a message without an id.
    const int id = ++last_id_;
    send_text(nlohmann::json{{"id", id}, {"method", method}, {"params", params}}.dump());
    for (;;) {
      auto message = nlohmann::json::parse(read_message());
      // Events carry no id, count as 0 and never match. A reply without "result", such as a
      // protocol error, is returned whole.
      if (message.value("id", 0) == id) return message.contains("result") ? message["result"] : message;
    }
  }

 private:
  void write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (wrote <= 0) throw std::runtime_error("write");
      // A write may take only part of the bytes; the loop continues after them.
      done += static_cast<std::size_t>(wrote);
    }
  }
  std::string read_exact(std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      const auto got = ::read(fd_, bytes.data() + done, size - done);
      if (got <= 0) throw std::runtime_error("read");
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }
  // A client's frames are masked; a zero mask keeps the payload as it is.
  void send_text(const std::string& payload) {
    // 0x81 marks a final frame of text.
    std::string frame = "\x81";
    // Lengths up to 125 fit in the second byte, beside the mask bit 0x80; 126 and 127 announce a
    // longer length field. A 5-byte payload gives 0x85.
    if (payload.size() < 126) {
      frame += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() < 65536) {
      frame += static_cast<char>(0x80 | 126);
      // High byte first: 300 becomes 0x01 0x2c.
      frame += static_cast<char>(payload.size() >> 8);
      frame += static_cast<char>(payload.size() & 0xff);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xff);
    }
    frame += std::string(4, '\0');
    write_all(frame + payload);
  }
  std::string read_message() {
    std::string message;
    for (;;) {
      const std::string head = read_exact(2);
      // A clear top bit means that more fragments of the same message follow.
      const bool last = (head[0] & 0x80) != 0;
      std::uint64_t size = static_cast<unsigned char>(head[1]) & 0x7f;
      if (size == 126 || size == 127) {
        const std::string extended = read_exact(size == 126 ? 2 : 8);
        size = 0;
        // The cast keeps bytes from 0x80 up from being sign-extended; 0x01 0x2c gives 1 * 256 + 44
        // = 300.
        for (const char byte : extended) size = (size << 8) | static_cast<unsigned char>(byte);
      }
      message += read_exact(size);
      // Fragments have been joined in order by now, so the caller parses complete JSON text.
      if (last) return message;
    }
  }

  int fd_ = -1;
  int last_id_ = 0;
};

}  // namespace tarvo::browser::host
