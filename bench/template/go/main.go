// Runs the benchmark templates through Go's text/template and prints one
// line per case: "<Parse|Execute>/<template> <ns per op>".
package main

import (
	"fmt"
	"os"
	"path/filepath"
	"strings"
	"testing"
	"text/template"
)

func vars() map[string]string {
	v := map[string]string{}
	for i := 0; i < 60; i++ {
		v[fmt.Sprintf("VAR_%02d", i)] = fmt.Sprintf("value-%d", i*7919%1000)
	}
	v["HOME"] = "/home/builder"
	v["NAME"] = "service"
	v["PORT"] = "8080"
	return v
}

var funcs = template.FuncMap{
	"iterate": func(from, to int) []int {
		var r []int
		for ; from <= to; from++ {
			r = append(r, from)
		}
		return r
	},
}

func parse(text string) *template.Template {
	t, err := template.New("template").Funcs(funcs).Option("missingkey=zero").Parse(text)
	if err != nil {
		panic(err)
	}
	return t
}

func main() {
	dir := os.Args[1]
	data := vars()
	for _, name := range []string{"loop", "lookups", "entry"} {
		raw, err := os.ReadFile(filepath.Join(dir, name+".tmpl"))
		if err != nil {
			panic(err)
		}
		text := string(raw)
		p := testing.Benchmark(func(b *testing.B) {
			for i := 0; i < b.N; i++ {
				parse(text)
			}
		})
		t := parse(text)
		e := testing.Benchmark(func(b *testing.B) {
			for i := 0; i < b.N; i++ {
				var sb strings.Builder
				if err := t.Execute(&sb, data); err != nil {
					panic(err)
				}
			}
		})
		fmt.Printf("Parse/%s %d\n", name, p.NsPerOp())
		fmt.Printf("Execute/%s %d\n", name, e.NsPerOp())
	}
}
