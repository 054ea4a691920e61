"""quorlin: a fast SQL formatter."""

from collections.abc import Sequence

__all__ = ["run_cli"]

class InternalError(BaseException):
    """A run was aborted by a failure that is not a user error."""

def run_cli(args: Sequence[str] | None = None) -> None:
    """Runs the quorlin command once.

    ``args`` are the command-line arguments (paths and options); when it is
    missing or None, the arguments of the process without the first are used.
    Everything the run has to say is printed on standard output and standard
    error; an error is raised only for a bad call or an internal failure.
    """
