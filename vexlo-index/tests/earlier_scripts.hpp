// Scripts 43 to 46 as the builds before the schema was fixed at 42 ran them
// on top of the 42 scripts: files made by those builds carry their results.
#pragma once

#include <array>
#include <string_view>

namespace vexlo::index::testing {

// Holds the SQL of four schema scripts as text, so that a test can bring a database to the state
// it had after script 43, 44, 45 or 46. Scripts 43 and 44 only change indexes. Script 45 adds work
// lists for embeddings and face scans, triggers that keep them in step with the photo and result
// tables, and a counter of changes. Script 46 adds a second counter fed by more tables. The
// scripts rest on tables that the first 42 scripts must have made, and they are meant to run in
// array order.
inline constexpr std::array<std::string_view, 4> EARLIER_SCRIPTS_43_TO_46 = {
    // 43
    R"sql(CREATE INDEX idx_photos_camera ON photos(camera);
CREATE INDEX idx_faces_photo_person ON faces(photo_id, person_id);
DROP INDEX idx_faces_photo;)sql",
    // 44
    R"sql(CREATE INDEX idx_slideshow_photos_photo ON slideshow_photos(photo_id);
CREATE INDEX idx_face_rejections_person ON face_rejections(person_id);)sql",
    // 45
    R"sql(CREATE INDEX idx_photos_unhashed ON photos(id) WHERE hash IS NULL AND kind = 0;
CREATE INDEX idx_faces_undecided ON faces(photo_id) WHERE art IS NULL;
CREATE INDEX idx_photos_dates ON photos(exif_at, mtime, taken_at);
CREATE INDEX idx_photos_flagged ON photos(hash) WHERE dup = 1;
CREATE TABLE work_basis (what TEXT PRIMARY KEY, version TEXT NOT NULL);
CREATE TABLE embed_todo (photo_id INTEGER PRIMARY KEY);
CREATE TABLE face_todo (photo_id INTEGER PRIMARY KEY);
CREATE TABLE browse_rev (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL);
INSERT INTO browse_rev(id, n) VALUES (1, 0);
CREATE TRIGGER work_photo_added AFTER INSERT ON photos BEGIN INSERT INTO embed_todo(photo_id) SELECT p.id FROM photos p, work_basis b WHERE p.id = NEW.id AND NOT EXISTS (SELECT 1 FROM embed_todo t WHERE t.photo_id = p.id) AND b.what = 'embed' AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0) AND NOT EXISTS (SELECT 1 FROM embeddings r WHERE r.photo_id = p.id AND r.model_version = b.version); INSERT INTO face_todo(photo_id) SELECT p.id FROM photos p, work_basis b WHERE p.id = NEW.id AND NOT EXISTS (SELECT 1 FROM face_todo t WHERE t.photo_id = p.id) AND b.what = 'faces' AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0) AND NOT EXISTS (SELECT 1 FROM face_scans r WHERE r.photo_id = p.id AND r.version = b.version); UPDATE browse_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER work_photo_changed AFTER UPDATE OF missing, dup, hidden, kind, live ON photos BEGIN DELETE FROM embed_todo WHERE photo_id = NEW.id AND NOT EXISTS (SELECT 1 FROM photos p WHERE p.id = NEW.id AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0)); DELETE FROM face_todo WHERE photo_id = NEW.id AND NOT EXISTS (SELECT 1 FROM photos p WHERE p.id = NEW.id AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0)); INSERT INTO embed_todo(photo_id) SELECT p.id FROM photos p, work_basis b WHERE p.id = NEW.id AND NOT EXISTS (SELECT 1 FROM embed_todo t WHERE t.photo_id = p.id) AND b.what = 'embed' AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0) AND NOT EXISTS (SELECT 1 FROM embeddings r WHERE r.photo_id = p.id AND r.model_version = b.version); INSERT INTO face_todo(photo_id) SELECT p.id FROM photos p, work_basis b WHERE p.id = NEW.id AND NOT EXISTS (SELECT 1 FROM face_todo t WHERE t.photo_id = p.id) AND b.what = 'faces' AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0) AND NOT EXISTS (SELECT 1 FROM face_scans r WHERE r.photo_id = p.id AND r.version = b.version); END;
CREATE TRIGGER browse_photo_changed AFTER UPDATE OF id, folder_id, taken_at, missing, dup, hidden, kind, gps_lat, gps_lon ON photos BEGIN UPDATE browse_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER work_photo_gone AFTER DELETE ON photos BEGIN DELETE FROM embed_todo WHERE photo_id = OLD.id; DELETE FROM face_todo WHERE photo_id = OLD.id; UPDATE browse_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER browse_folder_added AFTER INSERT ON folders BEGIN UPDATE browse_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER browse_folder_changed AFTER UPDATE OF kind ON folders BEGIN UPDATE browse_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER browse_folder_gone AFTER DELETE ON folders BEGIN UPDATE browse_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER work_embedding_added AFTER INSERT ON embeddings BEGIN DELETE FROM embed_todo WHERE photo_id = NEW.photo_id AND NEW.model_version = (SELECT version FROM work_basis WHERE what = 'embed'); END;
CREATE TRIGGER work_embedding_gone AFTER DELETE ON embeddings BEGIN INSERT INTO embed_todo(photo_id) SELECT p.id FROM photos p, work_basis b WHERE p.id = OLD.photo_id AND NOT EXISTS (SELECT 1 FROM embed_todo t WHERE t.photo_id = p.id) AND b.what = 'embed' AND b.version = OLD.model_version AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0) AND NOT EXISTS (SELECT 1 FROM embeddings r WHERE r.photo_id = p.id AND r.model_version = b.version); END;
CREATE TRIGGER work_embedding_moved AFTER UPDATE OF photo_id, model_version ON embeddings BEGIN INSERT INTO embed_todo(photo_id) SELECT p.id FROM photos p, work_basis b WHERE p.id = OLD.photo_id AND NOT EXISTS (SELECT 1 FROM embed_todo t WHERE t.photo_id = p.id) AND b.what = 'embed' AND b.version = OLD.model_version AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0) AND NOT EXISTS (SELECT 1 FROM embeddings r WHERE r.photo_id = p.id AND r.model_version = b.version); DELETE FROM embed_todo WHERE photo_id = NEW.photo_id AND NEW.model_version = (SELECT version FROM work_basis WHERE what = 'embed'); END;
CREATE TRIGGER work_scan_added AFTER INSERT ON face_scans BEGIN DELETE FROM face_todo WHERE photo_id = NEW.photo_id AND NEW.version = (SELECT version FROM work_basis WHERE what = 'faces'); END;
CREATE TRIGGER work_scan_gone AFTER DELETE ON face_scans BEGIN INSERT INTO face_todo(photo_id) SELECT p.id FROM photos p, work_basis b WHERE p.id = OLD.photo_id AND NOT EXISTS (SELECT 1 FROM face_todo t WHERE t.photo_id = p.id) AND b.what = 'faces' AND b.version = OLD.version AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0) AND NOT EXISTS (SELECT 1 FROM face_scans r WHERE r.photo_id = p.id AND r.version = b.version); END;
CREATE TRIGGER work_scan_moved AFTER UPDATE OF photo_id, version ON face_scans BEGIN INSERT INTO face_todo(photo_id) SELECT p.id FROM photos p, work_basis b WHERE p.id = OLD.photo_id AND NOT EXISTS (SELECT 1 FROM face_todo t WHERE t.photo_id = p.id) AND b.what = 'faces' AND b.version = OLD.version AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0) AND NOT EXISTS (SELECT 1 FROM face_scans r WHERE r.photo_id = p.id AND r.version = b.version); DELETE FROM face_todo WHERE photo_id = NEW.photo_id AND NEW.version = (SELECT version FROM work_basis WHERE what = 'faces'); END;)sql",
    // 46
    R"sql(CREATE TABLE facet_rev (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL);
INSERT INTO facet_rev(id, n) VALUES (1, 0);
CREATE TRIGGER facet_photo_added AFTER INSERT ON photos BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_photo_changed AFTER UPDATE OF id, folder_id, taken_at, camera, gps_lat, gps_lon, missing, kind, dup, share, hidden ON photos BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_photo_gone AFTER DELETE ON photos BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_folder_added AFTER INSERT ON folders BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_folder_changed AFTER UPDATE ON folders BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_folder_gone AFTER DELETE ON folders BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_tag_added AFTER INSERT ON photo_tags BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_tag_changed AFTER UPDATE ON photo_tags BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_tag_gone AFTER DELETE ON photo_tags BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_face_added AFTER INSERT ON faces BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_face_changed AFTER UPDATE OF photo_id, person_id ON faces BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_face_gone AFTER DELETE ON faces BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_pick_added AFTER INSERT ON picks BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_pick_changed AFTER UPDATE ON picks BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_pick_gone AFTER DELETE ON picks BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_utag_added AFTER INSERT ON user_tags BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_utag_changed AFTER UPDATE ON user_tags BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_utag_gone AFTER DELETE ON user_tags BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_setting_added AFTER INSERT ON settings BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_setting_changed AFTER UPDATE ON settings BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;
CREATE TRIGGER facet_setting_gone AFTER DELETE ON settings BEGIN UPDATE facet_rev SET n = n + 1 WHERE id = 1; END;)sql",
};

}  // namespace vexlo::index::testing
