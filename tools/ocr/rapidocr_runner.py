"""Recognises the text of one image with RapidOCR and answers in JSON.

Reads one JSON request on standard input ({"action": "recognize" | "check", ...}) and
writes one JSON reply line on standard output; a failure writes
{"ok": false, "error": ...} on standard error and exits with status 1.
"""

import contextlib
import importlib.metadata
import json
import re
import sys

ENGINE = "rapidocr"
RUNTIME = "onnxruntime-cpu"
OCR_VERSION = "PP-OCRv5"
MODEL_TYPE = "mobile"
LOW_CONFIDENCE_THRESHOLD = 0.90
REVIEW_ITEM_TEXT_CAP = 160
TRUNCATION_MARKER = "..."
DEFAULT_MAX_TEXT_CHARS = 12000
TABLE_NOTE = (
    "Heuristic layout reconstruction from OCR boxes; "
    "verify table structure before using as source of truth."
)

NOT_AFTER_ALNUM = r"(?<![A-Za-z0-9])"
NOT_BEFORE_ALNUM = r"(?![A-Za-z0-9])"
DECIMAL_MARK = r"[.,，．]"
GROUP_SEPARATOR = r"[\s,.'，．、]"

CURRENCY_RE = re.compile(
    r"¥|￥|\$|€|£|港币|港幣|人民币|人民幣|美元|欧元|歐元|日元|元|HKD|CNY|RMB|USD|EUR|JPY|GBP",
    re.IGNORECASE,
)
AMOUNT_CONTEXT_RE = re.compile(
    r"金额|金額|总价|總價|单价|單價|价格|價格|报价|報價|费用|費用|小计|小計|合计|合計|总计|總計"
    r"|付款|支付|余额|餘額|balance|amount|total|subtotal|price|fee|cost|payable",
    re.IGNORECASE,
)
QUANTITY_CONTEXT_RE = re.compile(
    r"数量|數量|授权|授權|license|节点|節點|折扣|税率|稅率|比例|percent|rate|qty|quantity|count",
    re.IGNORECASE,
)
NUMERIC_TOKEN_RE = re.compile(
    NOT_AFTER_ALNUM
    + r"[+-]?\(?(?:\d{1,3}(?:" + GROUP_SEPARATOR + r"\d{3})+(?:" + DECIMAL_MARK + r"\d{1,4})?"
    + r"|\d+(?:" + DECIMAL_MARK + r"\d{1,4})?"
    + r"|" + DECIMAL_MARK + r"\d{1,4})\)?"
    + r"(?:\s*(?:万|萬|亿|億|千|百|%|％|元|角|分|卡|台|套|个|個|件|人|天|月|年"
    + r"|GB|MB|TB|USD|EUR|HKD|CNY|RMB|JPY|GBP))?"
    + NOT_BEFORE_ALNUM
)
AMOUNT_SHAPE_RE = re.compile(r"\d" + GROUP_SEPARATOR + r"\d{3}|" + DECIMAL_MARK + r"\d{2}\b")
DATE_RE = re.compile(
    r"\d{4}[年/-]\d{1,2}[月/-]\d{1,2}日?"
    r"|\d{1,2}[/-]\d{1,2}(?:[/-]\d{2,4})?"
    r"|\d{1,2}\s+[A-Za-z]{3,9}\s+\d{2,4}"
    r"|[A-Za-z]{3,9}\s+\d{1,2},?\s+\d{2,4}",
    re.IGNORECASE,
)
PERCENT_RE = re.compile(
    NOT_AFTER_ALNUM + r"\d+(?:" + DECIMAL_MARK + r"\d+)?\s*[%％]" + NOT_BEFORE_ALNUM
)
QUANTITY_RE = re.compile(
    NOT_AFTER_ALNUM + r"\d+(?:" + DECIMAL_MARK + r"\d+)?\s*(?:卡|台|套|个|個|件|人|天|月|年|GB|MB|TB)"
    + NOT_BEFORE_ALNUM,
    re.IGNORECASE,
)


def _use_utf8_streams():
    for stream in (sys.stdin, sys.stdout, sys.stderr):
        stream.reconfigure(encoding="utf-8")


def _versions():
    import onnxruntime

    return {
        "engine": ENGINE,
        "runtime": RUNTIME,
        "rapidocrVersion": importlib.metadata.version("rapidocr"),
        "onnxruntimeVersion": getattr(onnxruntime, "__version__", "unknown"),
        "ocrVersion": OCR_VERSION,
        "modelType": MODEL_TYPE,
    }


def _build_engine():
    from rapidocr import EngineType, LangCls, LangDet, LangRec, ModelType, OCRVersion, RapidOCR

    params = {}
    for stage, lang in (("Det", LangDet.CH), ("Cls", LangCls.CH), ("Rec", LangRec.CH)):
        params[stage + ".engine_type"] = EngineType.ONNXRUNTIME
        params[stage + ".lang_type"] = lang
        params[stage + ".model_type"] = ModelType.MOBILE
        params[stage + ".ocr_version"] = OCRVersion.PPOCRV5
    return RapidOCR(params=params)


def _check(request):
    versions = _versions()
    with contextlib.redirect_stdout(sys.stderr):
        _build_engine()
    return {"ok": True, **versions}


def _as_list(value):
    return [] if value is None else list(value)


def _max_text_chars(request):
    for key in ("max_text_chars", "maxTextChars"):
        value = request.get(key)
        if value is not None and value != 0:
            return int(value)
    return DEFAULT_MAX_TEXT_CHARS


def _recognize(request):
    versions = _versions()
    path = request.get("path")
    if not path:
        raise ValueError("path is required")
    with contextlib.redirect_stdout(sys.stderr):
        engine = _build_engine()
        result = engine(path, use_det=True, use_cls=True, use_rec=True)
    texts = _as_list(getattr(result, "txts", None))
    scores = _as_list(getattr(result, "scores", None))
    boxes = _as_list(getattr(result, "boxes", None))
    elapse = getattr(result, "elapse", None)
    if "include_boxes" in request:
        include_boxes = bool(request["include_boxes"])
    else:
        include_boxes = bool(request.get("includeBoxes", False))
    table = bool(request.get("table", False))
    return _recognition_response(
        texts, scores, boxes, elapse, versions, include_boxes, table, _max_text_chars(request)
    )


def _point(point):
    return [float(point[0]), float(point[1])]


def _center(points):
    if not points:
        return [0.0, 0.0]
    return [
        sum(p[0] for p in points) / len(points),
        sum(p[1] for p in points) / len(points),
    ]


def _build_blocks(texts, scores, boxes, with_boxes):
    blocks = []
    for index, text in enumerate(texts):
        block = {
            "text": str(text),
            "confidence": float(scores[index]) if index < len(scores) else None,
        }
        if with_boxes:
            bbox = [_point(p) for p in boxes[index]] if index < len(boxes) else None
            block["bbox"] = bbox
            if bbox is not None:
                block["center"] = _center(bbox)
        blocks.append(block)
    return blocks


def _recognition_response(texts, scores, boxes, elapse, versions, include_boxes, table, max_chars):
    blocks = _build_blocks(texts, scores, boxes, include_boxes or table)
    text = "\n".join(block["text"] for block in blocks)
    truncated = len(text) > max_chars
    if truncated:
        text = text[:max_chars]
    response = {
        "text": text,
        "blocks": blocks if include_boxes else [],
        **versions,
        "elapsedMs": round(float(elapse or 0.0) * 1000),
        "truncated": truncated,
        "review": _build_review(blocks, max_chars),
    }
    if table:
        response["table"] = _build_table(blocks)
    return response


def _review_item(index, block, max_chars):
    limit = min(max(max_chars, 1), REVIEW_ITEM_TEXT_CAP)
    text = block["text"]
    truncated = len(text) > limit
    if truncated:
        if limit <= len(TRUNCATION_MARKER):
            text = text[:limit]
        else:
            text = text[: limit - len(TRUNCATION_MARKER)] + TRUNCATION_MARKER
    confidence = block["confidence"]
    return {
        "index": index,
        "text": text,
        "textTruncated": truncated,
        "confidence": round(confidence, 4) if confidence is not None else None,
    }


def _numeric_tokens(text):
    return [match.group(0).strip() for match in NUMERIC_TOKEN_RE.finditer(text)]


def _is_amount_like(text, tokens):
    if not tokens:
        return False
    if CURRENCY_RE.search(text) or AMOUNT_CONTEXT_RE.search(text):
        return True
    return any(AMOUNT_SHAPE_RE.search(token) for token in tokens)


def _is_numeric_like(text, tokens):
    return bool(tokens or DATE_RE.search(text) or PERCENT_RE.search(text) or QUANTITY_RE.search(text))


def _is_quantity_like(text, tokens):
    if QUANTITY_RE.search(text) or PERCENT_RE.search(text):
        return True
    return bool(QUANTITY_CONTEXT_RE.search(text) and tokens)


def _build_review(blocks, max_chars):
    review = {"lowConfidence": [], "amountLike": [], "numericLike": [], "dateLike": [], "quantityLike": []}
    for index, block in enumerate(blocks):
        item = _review_item(index, block, max_chars)
        text = block["text"]
        tokens = _numeric_tokens(text)
        confidence = block["confidence"]
        if isinstance(confidence, (int, float)) and confidence < LOW_CONFIDENCE_THRESHOLD:
            review["lowConfidence"].append(item)
        if _is_amount_like(text, tokens):
            review["amountLike"].append(item)
        if _is_numeric_like(text, tokens):
            review["numericLike"].append(item)
        if DATE_RE.search(text):
            review["dateLike"].append(item)
        if _is_quantity_like(text, tokens):
            review["quantityLike"].append(item)
    review["needsReview"] = bool(review["lowConfidence"] or review["amountLike"] or review["numericLike"])
    return review


def _cluster_rows(blocks):
    boxed = [block for block in blocks if block.get("bbox")]
    if not boxed:
        return []
    boxed.sort(key=lambda block: (block["center"][1], block["center"][0]))
    heights = [max(p[1] for p in b["bbox"]) - min(p[1] for p in b["bbox"]) for b in boxed]
    threshold = max(12.0, 0.7 * (sum(heights) / len(heights))) if heights else 18.0
    rows = []
    for block in boxed:
        y = block["center"][1]
        if not rows or abs(y - rows[-1]["y"]) > threshold:
            rows.append({"y": y, "blocks": [block]})
        else:
            row = rows[-1]
            row["blocks"].append(block)
            row["y"] = sum(b["center"][1] for b in row["blocks"]) / len(row["blocks"])
    return [sorted(row["blocks"], key=lambda block: block["center"][0]) for row in rows]


def _column_anchors(header):
    anchors = [block["center"][0] for block in header]
    if len(anchors) < 2 or any(b <= a for a, b in zip(anchors, anchors[1:])):
        return None
    return anchors


def _assign_row_to_columns(row, anchors):
    if len(row) > len(anchors):
        return None
    boundaries = [(a + b) / 2 for a, b in zip(anchors, anchors[1:])]
    left = anchors[0] - (anchors[1] - anchors[0]) / 2
    right = anchors[-1] + (anchors[-1] - anchors[-2]) / 2
    cells = [""] * len(anchors)
    previous = 0
    for block in row:
        x = block["center"][0]
        if x < left or x > right:
            return None
        column = sum(1 for boundary in boundaries if boundary <= x)
        if column < previous:
            return None
        previous = column
        text = block["text"].replace("|", "\\|")
        cells[column] = cells[column] + " " + text if cells[column] else text
    return cells


def _markdown_line(cells):
    return "| " + " | ".join(cells) + " |"


def _build_table(blocks):
    rows = _cluster_rows(blocks)
    if len(rows) < 2:
        return None
    widest = max(len(row) for row in rows)
    if widest < 2 or sum(1 for row in rows if len(row) >= 2) < 2 or len(rows[0]) < widest:
        return None
    anchors = _column_anchors(rows[0])
    if anchors is None:
        return None
    placed = []
    for row in rows:
        cells = _assign_row_to_columns(row, anchors)
        if cells is None:
            return None
        placed.append(cells)
    lines = [_markdown_line(placed[0]), _markdown_line(["---"] * len(anchors))]
    lines += [_markdown_line(cells) for cells in placed[1:]]
    return {
        "markdown": "\n".join(lines),
        "rowCount": len(placed),
        "maxColumns": len(anchors),
        "note": TABLE_NOTE,
    }


def main():
    _use_utf8_streams()
    try:
        request = json.loads(sys.stdin.read())
        action = request.get("action", "recognize")
        if action == "check":
            result = _check(request)
        elif action == "recognize":
            result = _recognize(request)
        else:
            raise ValueError("unsupported action: " + str(action))
        print(json.dumps(result, ensure_ascii=False))
    except Exception as error:  # every failure becomes the failure reply
        sys.stderr.write(json.dumps({"ok": False, "error": str(error)}, ensure_ascii=False) + "\n")
        sys.exit(1)


if __name__ == "__main__":
    main()
