"""python -m larkspur_web: the parse-form command."""

from larkspur_web.cli import main

main()
