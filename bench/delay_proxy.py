#!/usr/bin/env python3
"""A TCP proxy on the loopback interface that delays every chunk in each direction by a fixed
time, to measure what the latency of a network costs a client; with PostgreSQL behind it, it
counts what the client asks for.

usage: delay_proxy.py --target HOST:PORT [--round-trip-ms N | --delay-ms N] [--port P]
                      [--port-file FILE] [--count]
       delay_proxy.py --measure [--round-trip-ms N | --delay-ms N] [--samples N]

--delay-ms is the delay in EACH direction; --round-trip-ms N is the same as --delay-ms N/2, so a
round trip of 10 ms is 5 ms each way. The proxy listens on 127.0.0.1 (--port 0, the default,
picks a free port), prints the port on standard output and writes it to --port-file, and runs
until SIGINT or SIGTERM; with --count it then prints what the client sent (see Counts).
--measure times a round trip through the proxy: a small echo server and a proxy in front of it,
both in this process, and a client that sends one byte and waits for it back, --samples times.

Each chunk read from one side is written to the other at the time it arrived plus the delay: a
chunk that arrives while an earlier one still waits is not held back behind it, so bursts keep
their spacing and the delay is added once, not once per chunk. Bytes keep their order. Every
connection has one reading and one writing thread per direction; a writer sleeps until a chunk
is due with time.sleep (microseconds, unlike an event loop's millisecond timeouts).

As a module:

    proxy = DelayProxy("127.0.0.1", 5432, delay_ms=5.0)
    proxy.start()
    ... connect to 127.0.0.1:proxy.port ...
    print(proxy.counts())
    proxy.stop()

    print(statistics.median(measure_round_trip(delay_ms=5.0)))
"""
import argparse
import collections
import os
import queue
import signal
import socket
import statistics
import struct
import sys
import threading
import time

# Untyped first messages of the PostgreSQL frontend protocol (the request code after the length).
_PROTOCOL_3 = 196608
_SSL_REQUEST = 80877103
_GSSENC_REQUEST = 80877104
_CANCEL_REQUEST = 80877102

# Names of the client's message types that a count reports.
MESSAGE_NAMES = {"Q": "Query", "P": "Parse", "B": "Bind", "E": "Execute", "D": "Describe",
                 "S": "Sync", "H": "Flush", "C": "Close", "X": "Terminate", "p": "Password",
                 "d": "CopyData", "c": "CopyDone", "f": "CopyFail", "F": "FunctionCall"}


class Counts:
    """What the clients of one proxy sent, over all their connections.

    turns     the times a client sent after it had been sent something since its last chunk (or
              for the first time): the waits for an answer that a client could not avoid, so
              one turn is one round trip. A client that sends again before the answer to what
              it sent before has come back does not start a new turn.
    chunks    the reads of client data (a burst may come in one or more).
    messages  the client's PostgreSQL messages by type (Sync and Query each end a batch that the
              server answers with ReadyForQuery); only counted while the stream can be read
              (not behind TLS).
    """

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.connections = 0
            self.turns = 0
            self.chunks = 0
            self.bytes_up = 0
            self.bytes_down = 0
            self.messages = collections.Counter()

    def snapshot(self):
        with self.lock:
            return {"connections": self.connections, "turns": self.turns, "chunks": self.chunks,
                    "bytes_up": self.bytes_up, "bytes_down": self.bytes_down,
                    "messages": dict(self.messages)}


class _PostgresReader:
    """Splits the client's side of a PostgreSQL connection into messages and counts their types."""

    def __init__(self, counts):
        self.counts = counts
        self.buffer = b""
        self.typed = False  # after the startup message every message starts with its type
        self.opaque = False  # TLS or something unknown: nothing more is read

    def feed(self, data):
        if self.opaque:
            return
        self.buffer += data
        while True:
            if not self.typed:
                if len(self.buffer) < 8:
                    return
                length, code = struct.unpack("!ii", self.buffer[:8])
                if code not in (_PROTOCOL_3, _SSL_REQUEST, _GSSENC_REQUEST, _CANCEL_REQUEST) \
                        or length < 8:
                    self.opaque = True
                    return
                if len(self.buffer) < length:
                    return
                self.buffer = self.buffer[length:]
                if code == _PROTOCOL_3:
                    self.typed = True
                continue
            if len(self.buffer) < 5:
                return
            kind = chr(self.buffer[0])
            (length,) = struct.unpack("!i", self.buffer[1:5])
            if length < 4:
                self.opaque = True
                return
            if len(self.buffer) < 1 + length:
                return
            self.buffer = self.buffer[1 + length:]
            with self.counts.lock:
                self.counts.messages[MESSAGE_NAMES.get(kind, kind)] += 1


class _Connection:
    """One accepted client and its connection to the target, with a reader and a writer thread per
    direction."""

    def __init__(self, proxy, client, server):
        self.proxy = proxy
        self.sockets = (client, server)
        self.answered = True  # the client's first chunk starts a turn
        self.parser = _PostgresReader(proxy.counts)
        self.open_directions = 2
        self.lock = threading.Lock()
        self.threads = []
        for source, destination, upward in ((client, server, True), (server, client, False)):
            chunks = queue.Queue()
            self.threads.append(threading.Thread(target=self._read, daemon=True,
                                                 args=(source, chunks, upward)))
            self.threads.append(threading.Thread(target=self._write, daemon=True,
                                                 args=(destination, chunks, upward)))
        for thread in self.threads:
            thread.start()

    def _read(self, source, chunks, upward):
        delay = self.proxy.delay_ms / 1000.0
        counts = self.proxy.counts
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            arrived = time.monotonic()
            if self.proxy.trace is not None:
                self.proxy.trace.append((arrived, "up" if upward else "down", data))
            if data and upward:
                with counts.lock:
                    counts.chunks += 1
                    counts.bytes_up += len(data)
                    if self.answered:
                        counts.turns += 1
                        self.answered = False
                self.parser.feed(data)
            elif data:
                with counts.lock:
                    counts.bytes_down += len(data)
            chunks.put((arrived + delay, data))
            if not data:
                return

    def _write(self, destination, chunks, upward):
        while True:
            due, data = chunks.get()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            if not data:
                break
            if not upward:
                # Before the client can see the answer: a client that answers at once must
                # not find its reader still waiting for this thread to mark it.
                with self.proxy.counts.lock:
                    self.answered = True
            try:
                destination.sendall(data)
            except OSError:
                break
        try:
            destination.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        with self.lock:
            self.open_directions -= 1
            last = self.open_directions == 0
        if last:
            self.close()

    def close(self):
        for sock in self.sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
        self.proxy._forget(self)


class DelayProxy:
    """Listens on listen_host:listen_port (0: a free port, see .port after start) and connects every
    client to target_host:target_port, each direction delayed by delay_ms."""

    def __init__(self, target_host, target_port, delay_ms=0.0, listen_host="127.0.0.1",
                 listen_port=0, trace=False):
        self.target = (target_host, int(target_port))
        self.delay_ms = float(delay_ms)
        # With trace, every chunk as it arrives: (time.monotonic(), "up" or "down", bytes).
        self.trace = [] if trace else None
        self.counts = Counts()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((listen_host, listen_port))
        self.port = self.listener.getsockname()[1]
        self.connections = set()
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.acceptor = None

    def start(self):
        self.listener.listen(16)
        self.listener.settimeout(0.1)
        self.acceptor = threading.Thread(target=self._accept, daemon=True)
        self.acceptor.start()
        return self.port

    def _accept(self):
        while not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            client.settimeout(None)
            try:
                server = socket.create_connection(self.target)
            except OSError:
                client.close()
                continue
            for sock in (client, server):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.counts.lock:
                self.counts.connections += 1
            with self.lock:
                self.connections.add(_Connection(self, client, server))

    def _forget(self, connection):
        with self.lock:
            self.connections.discard(connection)

    def stop(self):
        self.stopping.set()
        if self.acceptor is not None:
            self.acceptor.join()
        self.listener.close()
        with self.lock:
            open_connections = list(self.connections)
        for connection in open_connections:
            connection.close()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()


class EchoServer:
    """Sends back whatever a client sends, on 127.0.0.1 (see .port)."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._echo, args=(client,), daemon=True).start()

    @staticmethod
    def _echo(client):
        with client:
            while True:
                try:
                    data = client.recv(65536)
                    if not data:
                        return
                    client.sendall(data)
                except OSError:
                    return

    def close(self):
        self.listener.close()


def measure_round_trip(delay_ms, samples=200):
    """Times `samples` round trips of one byte through a proxy with delay_ms each way to an echo
    server, all in this process; returns the seconds of each. With delay_ms 0 it is what the proxy
    itself adds to a loopback round trip."""
    echo = EchoServer()
    try:
        with DelayProxy("127.0.0.1", echo.port, delay_ms) as proxy:
            with socket.create_connection(("127.0.0.1", proxy.port)) as client:
                client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                times = []
                for sample in range(samples + 5):
                    start = time.monotonic()
                    client.sendall(b"x")
                    if client.recv(16) != b"x":
                        raise RuntimeError("the echo through the proxy lost its byte")
                    if sample >= 5:  # the first few warm up the threads
                        times.append(time.monotonic() - start)
                return times
    finally:
        echo.close()


def describe_round_trip(times):
    ms = sorted(t * 1000.0 for t in times)
    return "median %.3f ms, min %.3f, 90th percentile %.3f, max %.3f (%d samples)" % (
        statistics.median(ms), ms[0], ms[int(len(ms) * 0.9)], ms[-1], len(ms))


def describe_counts(counts):
    messages = ", ".join("%s %d" % item for item in sorted(counts["messages"].items()))
    return ("connections %d, client turns %d, client chunks %d, bytes up %d, down %d; "
            "messages: %s" % (counts["connections"], counts["turns"], counts["chunks"],
                              counts["bytes_up"], counts["bytes_down"], messages or "none"))


def add_delay_arguments(parser):
    """--round-trip-ms and --delay-ms (per direction), one of them; read with delay_per_direction."""
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--round-trip-ms", type=float,
                       help="delay of a whole round trip (half of it in each direction)")
    group.add_argument("--delay-ms", type=float, help="delay in EACH direction")


def delay_per_direction(args):
    if args.round_trip_ms is not None:
        return args.round_trip_ms / 2.0
    return args.delay_ms


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", help="HOST:PORT to connect each client to")
    add_delay_arguments(parser)
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: a free one)")
    parser.add_argument("--port-file", help="file to write the port to")
    parser.add_argument("--count", action="store_true", help="print the counts at the end")
    parser.add_argument("--measure", action="store_true",
                        help="time round trips through a proxy to an echo server and exit")
    parser.add_argument("--samples", type=int, default=200)
    args = parser.parse_args()
    delay = delay_per_direction(args) or 0.0
    if args.measure:
        print("round trip through the proxy, %.3f ms each way: %s"
              % (delay, describe_round_trip(measure_round_trip(delay, args.samples))))
        return 0
    if not args.target or ":" not in args.target:
        parser.error("--target HOST:PORT is needed (or --measure)")
    host, port = args.target.rsplit(":", 1)
    proxy = DelayProxy(host, int(port), delay, listen_port=args.port)
    proxy.start()
    if args.port_file:
        with open(args.port_file + ".part", "w") as out:
            out.write("%d\n" % proxy.port)
        os.replace(args.port_file + ".part", args.port_file)
    print("listening on 127.0.0.1:%d, %.3f ms each way to %s" % (proxy.port, delay, args.target),
          flush=True)
    stopped = threading.Event()
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda *_: stopped.set())
    while not stopped.wait(1.0):
        pass
    proxy.stop()
    if args.count:
        print(describe_counts(proxy.counts.snapshot()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
