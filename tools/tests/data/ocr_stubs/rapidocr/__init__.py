"""Test stand-in for the OCR engine package: the "image" file holds the canned
result as JSON ({"txts": [...], "scores": [...], "boxes": [...], "elapse": s})."""

import enum
import json


class EngineType(enum.Enum):
    ONNXRUNTIME = "onnxruntime"


class LangDet(enum.Enum):
    CH = "ch"


class LangCls(enum.Enum):
    CH = "ch"


class LangRec(enum.Enum):
    CH = "ch"


class ModelType(enum.Enum):
    MOBILE = "mobile"


class OCRVersion(enum.Enum):
    PPOCRV5 = "PP-OCRv5"


EXPECTED_PARAMS = {
    stage + key: value
    for stage in ("Det", "Cls", "Rec")
    for key, value in (
        (".engine_type", EngineType.ONNXRUNTIME),
        (".lang_type", {"Det": LangDet, "Cls": LangCls, "Rec": LangRec}[stage].CH),
        (".model_type", ModelType.MOBILE),
        (".ocr_version", OCRVersion.PPOCRV5),
    )
}


class _Result:
    pass


class RapidOCR:
    def __init__(self, params=None):
        if params != EXPECTED_PARAMS:
            raise RuntimeError("unexpected engine parameters: %r" % (params,))
        print("engine chatter on stdout")

    def __call__(self, path, use_det=None, use_cls=None, use_rec=None):
        if not (use_det and use_cls and use_rec):
            raise RuntimeError("all three stages must be enabled")
        with open(path, encoding="utf-8") as canned:
            data = json.load(canned)
        print("recognising", path)
        result = _Result()
        for key, value in data.items():
            setattr(result, key, value)
        return result
