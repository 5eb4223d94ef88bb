"""``lumotext train``: segmentation data from a corpus or a word list."""

from __future__ import annotations

from .arguments import _nonneg_float, _positive_float
from .errors import UserError


def add_parser(sub) -> None:
    t = sub.add_parser("train", help="train segmentation data",
                       description="Builds the five data files (dict.txt, hmm_model.txt, "
                                   "user_dict.txt, idf.txt, stop_words.txt) into OUT from a "
                                   "segmented corpus or a weighted word list.")
    src = t.add_mutually_exclusive_group(required=True)
    src.add_argument("--corpus", metavar="FILE",
                     help="segmented corpus: a sentence per line, words separated by blanks, "
                          "optionally word/tag")
    src.add_argument("--word-list", metavar="FILE", help="weighted word list: word<TAB>count lines")
    t.add_argument("out", metavar="OUT", help="output folder (created if missing)")
    t.add_argument("--tags", choices=("auto", "yes", "no"), default="auto",
                   help="whether corpus tokens are word/tag (default: auto)")
    t.add_argument("--stop-words", metavar="FILE", help="stop words to write, one per line")
    t.add_argument("--stop-df", type=_nonneg_float, default=None, metavar="SHARE",
                   help="corpus: words in at least this share of the lines become stop words "
                        "(default: 0.1) when --stop-words is not given")
    t.add_argument("--min-count", type=_nonneg_float, default=None, metavar="N",
                   help="drop words counted fewer times (default: 1 for a corpus, 0 for a word list)")
    t.add_argument("--count-smoothing", type=_nonneg_float, default=0.5, metavar="X",
                   help="added to every count (default: %(default)s)")
    t.add_argument("--prune-nats", type=_nonneg_float, default=None, metavar="X",
                   help="drop words of three or more characters whose best cut into other "
                        "words scores within X nats (default: keep them)")
    t.add_argument("--prune-pair-nats", type=_nonneg_float, default=None, metavar="X",
                   help="the same for two-character words (default: keep them)")
    t.add_argument("--hmm-smoothing", type=_positive_float, default=0.5, metavar="X",
                   help="added to every HMM count (default: %(default)s)")
    t.add_argument("--hmm-power", type=_nonneg_float, default=None, metavar="X",
                   help="word list: weigh words by count**X in the HMM (default: 1)")
    t.add_argument("--hmm-cutoff", type=_nonneg_float, default=None, metavar="N",
                   help="words of two or more characters counted N times or more do not teach "
                        "the HMM; 0: every word does (default: 6 to 3 by the size of a corpus, "
                        "0 for a word list)")
    t.add_argument("--keep-split-words", dest="drop_split_words", action="store_false",
                   help="corpus: keep a word that the corpus writes more often as separate "
                        "words (dropped by default)")
    t.add_argument("--no-ascii-forms", dest="ascii_forms", action="store_false",
                   help="corpus: do not also count a word with fullwidth digits or letters "
                        "for its ASCII form")
    t.set_defaults(run=cmd_train)


def cmd_train(args) -> int:
    from .. import train

    if args.min_count is None:
        args.min_count = 1 if args.corpus else 0
    if args.corpus and args.stop_df is None:
        args.stop_df = 0.1
    options = dict(count_smoothing=args.count_smoothing, min_count=args.min_count,
                   prune_nats=args.prune_nats, prune_pair_nats=args.prune_pair_nats,
                   hmm_smoothing=args.hmm_smoothing)
    if args.hmm_cutoff is not None:
        options["hmm_cutoff"] = args.hmm_cutoff or None
    try:
        if args.corpus:
            if args.hmm_power is not None:
                raise UserError("--hmm-power applies to a word list only")
            paths = train.train_corpus(args.corpus, args.out, tags=args.tags,
                                       stop_words_path=args.stop_words, stop_df=args.stop_df,
                                       drop_split_words=args.drop_split_words,
                                       ascii_forms=args.ascii_forms, **options)
        else:
            if args.tags != "auto" or args.stop_df is not None:
                raise UserError("--tags and --stop-df apply to a corpus only")
            if not args.drop_split_words or not args.ascii_forms:
                raise UserError("--keep-split-words and --no-ascii-forms apply to a corpus only")
            if args.hmm_power is not None:
                options["hmm_power"] = args.hmm_power
            paths = train.train_word_list(args.word_list, args.out,
                                          stop_words_path=args.stop_words, **options)
    except train.TrainError as err:
        raise UserError(str(err)) from None
    except OSError as err:
        raise UserError(f"cannot write into {args.out}: {err.strerror or err}") from None
    for path in paths:
        print(path)
    return 0
