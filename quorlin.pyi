"""quorlin: a fast SQL formatter."""

import os
from collections.abc import Mapping, Sequence

__all__ = ["run_cli", "main", "format_text", "FormatError", "SettingsError"]

class InternalError(BaseException):
    """A run was aborted by a failure that is not a user error."""

class FormatError(ValueError):
    """format_text could not format the text (a tokenizer error)."""

    message: str
    """Why, without the place."""
    line: int | None
    """The line of the error, from 1; None when it has no place in the text."""
    column: int | None
    """The column of the error in code points, from 1; None when it has no place."""

class SettingsError(ValueError):
    """format_text refused the settings it was given."""

    message: str
    """The settings reader's message, as the log would show it."""

def run_cli(args: Sequence[str] | None = None) -> None:
    """Runs the quorlin command once.

    ``args`` are the command-line arguments (paths and options); when it is
    missing or None, the arguments of the process without the first are used.
    Everything the run has to say is printed on standard output and standard
    error; an error is raised only for a bad call or an internal failure.
    """

def main(args: Sequence[str] | None = None) -> int:
    """Runs the quorlin command once, as run_cli does, and returns its exit status.

    0 when the run did what it was asked (every file formatted, nothing to do,
    a report printed); 1 when the set-up failed, the settings were refused, a
    file failed, or (with --check or --diff) a file would change. The console
    command ``quorlin`` exits with it.
    """

def format_text(
    text: str,
    settings: str | bytes | os.PathLike[str] | os.PathLike[bytes] | Mapping[str, object] | None = None,
    *,
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes] | None = None,
) -> str:
    """Returns ``text`` formatted, in memory: nothing is created, logged or printed.

    ``settings`` is None (the default settings), the path of a settings file or
    of a folder holding ``settings.json`` (read and completed in memory, never
    written), or a mapping with the keys of the settings file (the same types
    and messages; unknown keys are skipped). ``path`` names the file the text
    is of (relative to the current folder, or absolute): the settings'
    ``databases`` choose its database by its place below the folder of the
    settings file (the current folder for a mapping).
    The interpreter lock is released
    while it formats. Raises FormatError for a text the tokenizer refuses,
    SettingsError for refused settings, TypeError for arguments of the wrong type.
    """
