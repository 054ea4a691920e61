"""`quorlin --lsp`, the language server, driven over its standard streams: by a
real client (pytest-lsp) for what editors do, and by a few raw frames for what
no client should send."""

from __future__ import annotations

import json
import os
import queue
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import quorlin
from conftest import child_env

try:
    import pytest_asyncio
    import pytest_lsp
    from lsprotocol import types
except ImportError:
    # make setup installs pytest-lsp; under CI its absence is a failure.
    if os.environ.get("CI") == "true":
        raise
    pytest.skip("pytest-lsp is not installed (make setup installs it)", allow_module_level=True)

SERVER = [sys.executable, "-c", "import sys, quorlin; sys.exit(quorlin.main(['--lsp']))"]
OPTIONS = types.FormattingOptions(tab_size=4, insert_spaces=False)


# Positions: the server counts characters in UTF-16 units unless UTF-8 was
# agreed on.
def offset(text: str, position: types.Position, encoding: str) -> int:
    lines = text.splitlines(keepends=True)
    if position.line >= len(lines):
        return len(text)
    start = sum(len(line) for line in lines[: position.line])
    line = lines[position.line].rstrip("\r\n")
    units = 0
    for i, char in enumerate(line):
        if units >= position.character:
            return start + i
        units += len(char.encode("utf-16-le" if encoding == "utf-16" else "utf-8")) // (
            2 if encoding == "utf-16" else 1)
    return start + len(line)


def position(text: str, at: int, encoding: str) -> types.Position:
    before = text[:at]
    line = before.count("\n")
    column = before[before.rfind("\n") + 1:]
    units = len(column.encode("utf-16-le")) // 2 if encoding == "utf-16" else len(column.encode())
    return types.Position(line=line, character=units)


def apply(text: str, edits, encoding: str = "utf-16") -> str:
    """The edits applied, each on the original text, as the protocol says."""
    spans = sorted(((offset(text, e.range.start, encoding), offset(text, e.range.end, encoding),
                     e.new_text) for e in edits or []), reverse=True)
    for begin, end, new in spans:
        text = text[:begin] + new + text[end:]
    return text


def uri(path: Path) -> str:
    return path.resolve().as_uri()


@pytest_asyncio.fixture
async def client(tmp_path: Path):
    """A pytest-lsp client with the server started in the test's folder; the
    test initializes it."""
    lsp = pytest_lsp.make_test_lsp_client()
    await lsp.start_io(*SERVER, cwd=tmp_path, env=child_env())
    yield lsp
    if lsp._server.returncode is None:
        lsp._server.stdin.close()
    await lsp.stop()


async def initialize(lsp, encodings: list[str] | None = None) -> types.InitializeResult:
    general = types.GeneralClientCapabilities(
        position_encodings=[types.PositionEncodingKind(e) for e in encodings]) if encodings else None
    return await lsp.initialize_session(types.InitializeParams(
        capabilities=types.ClientCapabilities(general=general)))


def open_document(lsp, path: Path, text: str) -> str:
    address = uri(path)
    lsp.text_document_did_open(types.DidOpenTextDocumentParams(
        text_document=types.TextDocumentItem(uri=address, language_id="sql", version=1, text=text)))
    return address


async def format_document(lsp, address: str):
    return await lsp.text_document_formatting_async(types.DocumentFormattingParams(
        text_document=types.TextDocumentIdentifier(uri=address), options=OPTIONS))


def files_under(root: Path) -> list[str]:
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


def settings_file(folder: Path, members: dict) -> Path:
    (folder / "quorlin").mkdir(parents=True, exist_ok=True)
    path = folder / "quorlin" / "settings.json"
    path.write_text(json.dumps(members))
    return path


@pytest.mark.asyncio
async def test_lifecycle_and_capabilities(client, tmp_path: Path):
    before = files_under(tmp_path)
    result = await initialize(client)
    capabilities = result.capabilities
    assert capabilities.position_encoding == types.PositionEncodingKind.Utf16
    assert capabilities.document_formatting_provider is True
    assert capabilities.document_range_formatting_provider.ranges_support is True
    assert capabilities.text_document_sync.change == types.TextDocumentSyncKind.Incremental
    assert capabilities.text_document_sync.open_close is True
    assert result.server_info.name == "quorlin"
    await client.shutdown_session()
    assert client._server.returncode == 0
    # The server set up nothing in the folder it was started in.
    assert files_under(tmp_path) == before


@pytest.mark.asyncio
async def test_formatting_gives_format_text_with_a_few_edits(client, tmp_path: Path):
    await initialize(client)
    settings = settings_file(tmp_path, {"stable_indentation": True})
    statements = ["select a, b from t where a = 1;", "select c from u;", "select d from v;",
                  "select e from w;", "select f, g from x;"]
    whole = quorlin.format_text(" ".join(statements), settings)
    # Two statements undone: only their lines need edits.
    text = whole.replace(quorlin.format_text(statements[1], settings).strip(), statements[1])
    text = text.replace(quorlin.format_text(statements[3], settings).strip(), statements[3])
    assert text != whole
    address = open_document(client, tmp_path / "q.sql", text)
    edits = await format_document(client, address)
    assert apply(text, edits) == quorlin.format_text(text, settings) == whole
    assert len(edits) == 2
    # Formatted already: no edits.
    client.text_document_did_change(types.DidChangeTextDocumentParams(
        text_document=types.VersionedTextDocumentIdentifier(uri=address, version=2),
        content_changes=[types.TextDocumentContentChangeWholeDocument(text=whole)]))
    assert not await format_document(client, address)


@pytest.mark.asyncio
@pytest.mark.parametrize("encodings, agreed", [(None, "utf-16"), (["utf-16", "utf-8"], "utf-8")])
async def test_both_sync_kinds_and_position_encodings(client, tmp_path: Path, encodings, agreed):
    result = await initialize(client, encodings)
    assert result.capabilities.position_encoding == agreed
    settings_file(tmp_path, {})
    text = "select 'é😀', x from t;\nselect y from u;\n"
    address = open_document(client, tmp_path / "q.sql", text)
    # Incremental changes placed after characters that count differently in
    # the two encodings: a wrong count lands them elsewhere.
    changes = [("😀", "'ü', "), ("from u", "z, ")]
    version = 1
    for after, insert in changes:
        at = text.index(after) + len(after) if after == "😀" else text.index(after)
        place = position(text, at, agreed)
        version += 1
        client.text_document_did_change(types.DidChangeTextDocumentParams(
            text_document=types.VersionedTextDocumentIdentifier(uri=address, version=version),
            content_changes=[types.TextDocumentContentChangePartial(
                range=types.Range(start=place, end=place), text=insert)]))
        text = text[:at] + insert + text[at:]
    edits = await format_document(client, address)
    assert apply(text, edits, agreed) == quorlin.format_text(text, tmp_path / "quorlin")
    # A change of a range that holds a 4-byte character, then the whole text.
    start = text.index("'é😀'")
    end = start + len("'é😀'")
    client.text_document_did_change(types.DidChangeTextDocumentParams(
        text_document=types.VersionedTextDocumentIdentifier(uri=address, version=version + 1),
        content_changes=[types.TextDocumentContentChangePartial(
            range=types.Range(start=position(text, start, agreed), end=position(text, end, agreed)),
            text="'ß'")]))
    text = text[:start] + "'ß'" + text[end:]
    edits = await format_document(client, address)
    assert apply(text, edits, agreed) == quorlin.format_text(text, tmp_path / "quorlin")
    replaced = "select 'ñ' from t where a = '😀';\n"
    client.text_document_did_change(types.DidChangeTextDocumentParams(
        text_document=types.VersionedTextDocumentIdentifier(uri=address, version=version + 2),
        content_changes=[types.TextDocumentContentChangeWholeDocument(text=replaced)]))
    edits = await format_document(client, address)
    assert apply(replaced, edits, agreed) == quorlin.format_text(replaced, tmp_path / "quorlin")


@pytest.mark.asyncio
async def test_range_formatting_touches_only_its_statements(client, tmp_path: Path):
    await initialize(client)
    settings_file(tmp_path, {})
    statements = ["select a from t;", "select 'é' from u where b = 1;", "select c from v;",
                  "select d from w;"]
    text = "\n".join(statements) + "\n"
    address = open_document(client, tmp_path / "q.sql", text)
    ident = types.TextDocumentIdentifier(uri=address)

    def expected(touched: set[int]) -> str:
        return "\n".join(quorlin.format_text(s).strip() if i in touched else s
                         for i, s in enumerate(statements)) + "\n"

    def line_range(first: int, last: int, last_character: int = 3) -> types.Range:
        return types.Range(start=types.Position(line=first, character=2),
                           end=types.Position(line=last, character=last_character))

    edits = await client.text_document_range_formatting_async(types.DocumentRangeFormattingParams(
        text_document=ident, range=line_range(1, 1), options=OPTIONS))
    assert apply(text, edits) == expected({1})
    # A selection that ends at the start of a line does not take that line.
    edits = await client.text_document_range_formatting_async(types.DocumentRangeFormattingParams(
        text_document=ident, range=line_range(1, 2, 0), options=OPTIONS))
    assert apply(text, edits) == expected({1})
    edits = await client.text_document_ranges_formatting_async(
        types.DocumentRangesFormattingParams(
            text_document=ident, ranges=[line_range(0, 0), line_range(3, 3)], options=OPTIONS))
    assert apply(text, edits) == expected({0, 3})


@pytest.mark.asyncio
async def test_tokenizer_error_gives_no_edits_and_one_message(client, tmp_path: Path):
    await initialize(client)
    settings_file(tmp_path, {})
    address = open_document(client, tmp_path / "q.sql", "select 1;\nselect 'open\n")
    # The message comes before the answer.
    assert not await format_document(client, address)
    assert len(client.messages) == 1
    message = client.messages[0]
    assert message.type == types.MessageType.Error
    assert message.message.endswith("Unterminated string literal at Line: 2, Column: 8")
    assert address in message.message


@pytest.mark.asyncio
async def test_settings_from_a_nested_folder_reloaded_when_changed(client, tmp_path: Path):
    await initialize(client)
    project = tmp_path / "project"
    settings = settings_file(project, {"keywords_case": "lower"})
    (project / "a" / "b").mkdir(parents=True)
    before = files_under(tmp_path)
    text = "SELECT a FROM t;\n"
    address = open_document(client, project / "a" / "b" / "q.sql", text)
    edits = await format_document(client, address)
    assert apply(text, edits) == quorlin.format_text(text, settings) == "select\n\ta \nfrom\n\tt;\n\n"
    settings.write_text(json.dumps({"keywords_case": "upper", "tabulation_format": "space2"}))
    edits = await format_document(client, address)
    assert apply(text, edits) == quorlin.format_text(text, settings)
    assert "  a" in apply(text, edits)
    # A nearer settings file takes over.
    nearer = settings_file(project / "a", {"keywords_case": "lower", "tabulation_format": "space4"})
    edits = await format_document(client, address)
    assert apply(text, edits) == quorlin.format_text(text, nearer)
    # Refused settings: no edits, and the client is told why.
    nearer.write_text('{"keywords_case": 5}')
    assert not await format_document(client, address)
    assert "expected a string" in client.messages[-1].message
    # Neither settings file was rewritten, nothing else appeared.
    assert nearer.read_text() == '{"keywords_case": 5}'
    assert json.loads(settings.read_text()) == {"keywords_case": "upper", "tabulation_format": "space2"}
    assert files_under(tmp_path) == sorted(before + ["project/a/quorlin",
                                                     "project/a/quorlin/settings.json"])
    assert any(str(settings) in m.message for m in client.log_messages)


@pytest.mark.asyncio
async def test_broken_frames_do_not_end_the_server(client, tmp_path: Path):
    await initialize(client)
    settings_file(tmp_path, {})
    body = b"x" * (64 * 1024 * 1024 + 1)
    client._server.stdin.write(b"Content-Length: 5\r\n\r\n{oops"
                               b"Content-Length: 12\r\n\r\n[1, 2, 3, 4]"
                               b"no header\r\n\r\n"
                               + b"Content-Length: %d\r\n\r\n" % len(body) + body)
    text = "select 1;\n"
    address = open_document(client, tmp_path / "q.sql", text)
    edits = await format_document(client, address)
    assert apply(text, edits) == quorlin.format_text(text)
    logged = [m.message for m in client.log_messages]
    assert any("a header line without a name and a value" in m for m in logged)
    assert any("more than the 64 MiB" in m for m in logged)


class RawClient:
    """The server with pipes, for frames that no real client sends."""

    def __init__(self, cwd: Path):
        self.process = subprocess.Popen(SERVER, cwd=cwd, env=child_env(), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.messages: queue.Queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        stream = self.process.stdout
        while True:
            header = b""
            while not header.endswith(b"\r\n\r\n"):
                byte = stream.read(1)
                if not byte:
                    self.messages.put(None)
                    return
                header += byte
            length = int(header.split(b":")[1])
            self.messages.put(json.loads(stream.read(length)))

    def write(self, data: bytes) -> None:
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def send(self, message: dict) -> None:
        body = json.dumps(message).encode()
        self.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def next(self) -> dict:
        return self.messages.get(timeout=60)

    def answer(self, method: str | None = None) -> dict:
        """The next message that is no notification."""
        while True:
            message = self.next()
            if message is None or "method" not in message:
                return message

    def close(self) -> int:
        self.process.stdin.close()
        return self.process.wait(timeout=60)


def test_protocol_errors_are_answered(tmp_path: Path):
    server = RawClient(tmp_path)
    server.send({"jsonrpc": "2.0", "id": 1, "method": "textDocument/formatting",
                 "params": {"textDocument": {"uri": "file:///q.sql"}}})
    assert server.answer()["error"]["code"] == -32002
    server.send({"jsonrpc": "2.0", "id": 2, "method": "initialize", "params": {}})
    assert "capabilities" in server.answer()["result"]
    cases = [
        (b"{not json", None, -32700),
        (json.dumps([1, 2]).encode(), None, -32600),
        (json.dumps({"jsonrpc": "2.0", "id": 3}).encode() + b" ", None, None),
        (json.dumps({"jsonrpc": "2.0", "id": 4, "method": "quorlin/unknown"}).encode(), 4, -32601),
        (json.dumps({"jsonrpc": "2.0", "id": 5, "method": "textDocument/formatting",
                     "params": {"textDocument": {"uri": "file:///nowhere.sql"}}}).encode(), 5,
         -32602),
        (json.dumps({"jsonrpc": "2.0", "id": 6, "method": "textDocument/formatting",
                     "params": {"textDocument": 7}}).encode(), 6, -32602),
        (json.dumps({"jsonrpc": "2.0", "id": 7, "method": "textDocument/rangeFormatting",
                     "params": {"textDocument": {"uri": "file:///q.sql"}}}).encode(), 7, -32602),
    ]
    for body, id_, code in cases:
        server.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        if code is None:
            continue  # an answer to a request of the server's: nothing comes back
        answer = server.answer()
        assert (answer["id"], answer["error"]["code"]) == (id_, code), body
    # A notification that cannot be read is logged, not answered.
    server.send({"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {}})
    logged = server.next()
    assert logged["method"] == "window/logMessage" and "didOpen" in logged["params"]["message"]
    server.send({"jsonrpc": "2.0", "id": 8, "method": "shutdown"})
    assert server.answer() == {"jsonrpc": "2.0", "id": 8, "result": None}
    server.send({"jsonrpc": "2.0", "id": 9, "method": "textDocument/formatting", "params": {}})
    assert server.answer()["error"]["code"] == -32600
    server.send({"jsonrpc": "2.0", "method": "exit"})
    assert server.process.wait(timeout=60) == 0


@pytest.mark.parametrize("messages, status", [
    ([{"jsonrpc": "2.0", "method": "exit"}], 1),
    ([{"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}},
      {"jsonrpc": "2.0", "method": "exit"}], 1),
    ([{"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}}], 1),
])
def test_exit_status_without_shutdown(tmp_path: Path, messages, status):
    server = RawClient(tmp_path)
    for message in messages:
        server.send(message)
    # The input ends after the last message: a server still running ends then.
    assert server.close() == status
    assert os.listdir(tmp_path) == []
