#!/usr/bin/python3
# Parses a Prometheus text exposition with the Prometheus project's own parser and prints every
# sample as "name{label="value",...} value", labels sorted, one a line. A text the parser refuses
# ends with status 1 and the parser's message on standard error.
import sys

from prometheus_client.parser import text_string_to_metric_families

try:
    text = open(sys.argv[1], encoding="utf-8").read()
    lines = []
    for family in text_string_to_metric_families(text):
        if family.type not in ("counter", "gauge", "histogram"):
            raise ValueError("metric %s has type %s" % (family.name, family.type))
        for sample in family.samples:
            labels = ",".join('%s="%s"' % (k, v) for k, v in sorted(sample.labels.items()))
            lines.append("%s{%s} %r" % (sample.name, labels, float(sample.value)))
except Exception as error:  # the parser's own exceptions vary by release
    print("not valid exposition text: %s" % error, file=sys.stderr)
    sys.exit(1)
print("\n".join(lines))
