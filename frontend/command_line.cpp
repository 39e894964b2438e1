// STUB: replaced by the command line parser.
