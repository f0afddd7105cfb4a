#!/usr/bin/env python3
"""A loopback origin for the proxy benchmark that is never the bottleneck:
every request gets the same 1 KiB HTML page over a kept-alive connection.

    fast_origin.py --port PORT --ready-file FILE
"""

import argparse
import asyncio
import os

PAGE = b"<!DOCTYPE html><html><body><p>" + b"x" * (1024 - 47) + b"</p></body></html>"
RESPONSE = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(PAGE)) + PAGE


async def serve(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            if not head:
                break
            writer.write(RESPONSE)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
        pass
    finally:
        writer.close()


async def main(port, ready_file):
    server = await asyncio.start_server(serve, "127.0.0.1", port, backlog=1024)
    with open(ready_file + ".tmp", "w") as ready:
        ready.write(str(server.sockets[0].getsockname()[1]))
    os.replace(ready_file + ".tmp", ready_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ready-file", required=True)
    options = parser.parse_args()
    try:
        asyncio.run(main(options.port, options.ready_file))
    except KeyboardInterrupt:
        pass
