"""FTP servers that misbehave before any command, for the report upload tests, on 127.0.0.1. Prints "port N"
once it listens; serves one connection, prints "sent N" (the bytes it sent) when that one has ended, and exits.

  rogueftpserver.py greeting BYTES   a greeting of BYTES bytes ("220-" lines), then silence
  rogueftpserver.py silent           accepts and never answers
"""
import socket
import sys
import time


def main():
    mode = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("port", listener.getsockname()[1], flush=True)
    connection, _ = listener.accept()
    sent = 0
    try:
        if mode == "greeting":
            line = b"220-" + b"x" * 1020 + b"\r\n"
            while sent < int(sys.argv[2]):
                connection.sendall(line)
                sent += len(line)
        # Silence until the client gives up.
        while connection.recv(4096):
            pass
    except OSError:
        pass
    print("sent", sent, flush=True)
    time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())
