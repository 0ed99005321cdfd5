"""What the project's Python scripts share of their command line."""


def refuse_unknown_options(parser, argv, known):
    """Names an unknown option on stderr (exit 2) before anything else is read, as the project's
    scripts do; `known` maps each option to whether it takes a value, and the word after an option
    that takes one is that value."""
    skip = False
    for word in argv:
        if skip:
            skip = False
            continue
        if word == "--":
            break
        name = word.split("=", 1)[0]
        if word.startswith("-") and word not in ("-h", "--help"):
            if name not in known:
                parser.error(f"unknown option: {word}")
            skip = "=" not in word and known[name]
